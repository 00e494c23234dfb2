// Host layer on POSIX: whether the build runs under ThreadSanitizer, which
// models the descriptors of the process and sees only the calls it
// intercepts.
#ifndef TALVEK_HOST_POSIX_SANITIZER_H
#define TALVEK_HOST_POSIX_SANITIZER_H

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALVEK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TALVEK_THREAD_SANITIZER 1
#endif

#endif
