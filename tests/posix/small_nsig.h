// Included before everything else in the key wait of talvek_small_nsig: a
// system whose NSIG (FreeBSD's, 32) lies below its real-time signals, so
// that nothing in the key wait can rest on a signal's number being below
// NSIG.
#ifndef TALVEK_TEST_SMALL_NSIG_H
#define TALVEK_TEST_SMALL_NSIG_H

#include <signal.h>

#undef NSIG
#define NSIG 32

#endif
