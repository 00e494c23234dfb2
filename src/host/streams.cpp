// Host layer, the standard streams: the streams of the run and their
// buffering, on every platform alike.
#include <array>
#include <cstdio>

#include "host_platform.h"
#include "talvek/host_streams.h"

namespace talvek {

namespace {

// Set once, before anything is written.
standard_streams run_streams{nullptr, nullptr, false};

// Standard output's buffer where it is buffered: the program's own, so that
// no write to it needs an allocation, those of the out-of-memory end
// included.
std::array<char, std::size_t{1} << 16U> output_buffer{};

}  // namespace

void prepare_standard_streams() {
  const standard_streams streams = open_standard_streams();
  if (streams.output_unbuffered) {
    std::setvbuf(streams.output, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(streams.output, output_buffer.data(), _IOFBF, output_buffer.size());
  }
  std::setvbuf(streams.errors, nullptr, _IONBF, 0);
  run_streams = streams;
}

std::FILE* output_stream() noexcept {
  return run_streams.output != nullptr ? run_streams.output : stdout;
}

std::FILE* error_stream() noexcept {
  return run_streams.errors != nullptr ? run_streams.errors : stderr;
}

void write_error(const char* message) {
  std::fflush(output_stream());
  put_text(error_stream(), message);
}

}  // namespace talvek
