// Host layer on Windows: what a pause beside a pipe learns of the pipe's
// reader, from the pipe's own state. Nothing is written to learn it: a
// write of nothing can reach the reader as a read of nothing, which most
// readers take for the end of their input.
#ifndef TALVEK_HOST_WINDOWS_PIPE_STATE_H
#define TALVEK_HOST_WINDOWS_PIPE_STATE_H

#include <windows.h>
#include <winternl.h>

namespace talvek {

// The state of the pipe at this end: closing once the other end has
// closed; unknown where the system does not tell it (Wine, for a Unix
// pipe) or the handle is no pipe's.
enum class pipe_state { closing, connected, unknown };

// FILE_PIPE_LOCAL_INFORMATION's NamedPipeState, as documented
// (FILE_PIPE_CONNECTED_STATE, FILE_PIPE_CLOSING_STATE): mingw-w64
// declares these two values only in its driver kit's headers, which do not
// compile beside windows.h.
constexpr ULONG pipe_connected_state = 3;
constexpr ULONG pipe_closing_state = 4;

constexpr pipe_state pipe_state_from(NTSTATUS status, ULONG named_pipe_state) noexcept {
  if (!NT_SUCCESS(status)) {
    return pipe_state::unknown;
  }
  if (named_pipe_state == pipe_connected_state) {
    return pipe_state::connected;
  }
  return named_pipe_state == pipe_closing_state ? pipe_state::closing : pipe_state::unknown;
}

// The state of the pipe whose end pipe is.
pipe_state state_of_pipe(HANDLE pipe) noexcept;

// What the pause does after a look at the state of the pipe that standard
// output writes to: it ends when the reader has gone, looks again later
// while the reader is there, and where the state cannot be had waits for
// its key as beside a file, with no look again.
enum class reader_watch { wait_ends, look_again, wait_as_beside_a_file };

constexpr reader_watch watch_after(pipe_state state) noexcept {
  switch (state) {
    case pipe_state::closing:
      return reader_watch::wait_ends;
    case pipe_state::connected:
      return reader_watch::look_again;
    case pipe_state::unknown:
      return reader_watch::wait_as_beside_a_file;
  }
  return reader_watch::wait_as_beside_a_file;
}

}  // namespace talvek

#endif
