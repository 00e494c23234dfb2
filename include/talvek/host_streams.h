// Host layer, the standard streams: standard output and the error stream
// as the run writes them, and every write of the run's texts.
#ifndef TALVEK_HOST_STREAMS_H
#define TALVEK_HOST_STREAMS_H

#include <cstdio>
#include <string_view>

namespace talvek {

// Sets up the standard streams for a run: closed standard descriptors held
// by placeholders that fail as a closed one would, standard output and the
// error stream writing through a function that waits where a non-blocking
// descriptor is full, standard output unbuffered on a terminal, and a
// file-size limit a failed write that the run reports. Throws
// std::bad_alloc when there is no memory for the streams.
void prepare_standard_streams();

// Standard output and the error stream as the run writes them: the ones
// that prepare_standard_streams set up, before it the C library's own.
std::FILE* output_stream() noexcept;
std::FILE* error_stream() noexcept;

// Writes text (UTF-8) to a stream of the run: the report file as bytes,
// standard output and the error stream as the system's text streams (on a
// console, as characters the console shows).
void put_text(std::FILE* stream, std::string_view text);

// Writes an error message, standard output flushed first so that the
// texts keep their order.
void write_error(const char* message);

// Flushes and closes a stream; false if any write to it failed.
bool close_stream(std::FILE* stream);

}  // namespace talvek

#endif
