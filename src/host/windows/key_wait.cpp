// Host layer on Windows, the key wait of the screen pause.
//
// The console's input mode belongs to every program attached to the
// console, and the wait never leaves it changed:
// - With standard output a pipe, the program reading it (a pager) may be
//   setting the console's mode right then. The wait leaves the mode alone
//   and reads the console's events, which come whatever the mode. It also
//   ends when the reader has gone, which it learns from the pipe's state
//   every reader_look_ms (pipe_state.h). Where the state cannot be had
//   (Wine, for a Unix pipe) it waits for its key as beside a file; the
//   prompt's own write still tells a reader gone before the wait.
// - Otherwise it sets a mode of its own (no line input, no echo). It keeps
//   the mode it found (the mode it gives back) and the mode it set, as the
//   console returned it right after setting. It puts the console back only
//   if the console is still in the wait's mode: a mode set meanwhile by
//   another program on the same console is left as that program set it.
// - Each control event gives the mode back and leaves the end to the
//   handlers after the wait's: the run's own for Ctrl-C and Ctrl-Break
//   (when the console turns them into events rather than keys: processed
//   input, kept as the wait found it), the system's for the close, logoff
//   and shutdown events.
// - A crash gives the mode back before the system handles it.
// The control events come on a thread of the system's; a lock keeps them
// from seeing a mode half set.
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "pipe_state.h"
#include "talvek/host_key_wait.h"
#include "talvek/host_streams.h"
#include "wide.h"

namespace talvek {

namespace {

// The state of a wait in progress, under wait_lock.
SRWLOCK wait_lock = SRWLOCK_INIT;
HANDLE wait_input = nullptr;
DWORD users_mode = 0;  // the user's, as the wait found it: the mode it gives back
DWORD wait_mode = 0;   // the wait's, as the console returned it right after setting
bool wait_active = false;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

// Line input and echo off, as a key wait asks; virtual-terminal input off,
// so that a key that sends an escape sequence comes as one key event.
constexpr DWORD wait_mode_of(DWORD mode) noexcept {
  return mode &
         ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
}

// With wait_lock held: gives the console back if it is still in the
// wait's mode, and ends the wait.
void give_back_held() noexcept {
  if (!wait_active) {
    return;
  }
  DWORD now = 0;
  if (GetConsoleMode(wait_input, &now) != 0 && now == wait_mode) {
    SetConsoleMode(wait_input, users_mode);
  }
  wait_active = false;
}

void give_back() noexcept {
  AcquireSRWLockExclusive(&wait_lock);
  give_back_held();
  ReleaseSRWLockExclusive(&wait_lock);
}

BOOL WINAPI on_control_event(DWORD /*event*/) {
  give_back();
  return FALSE;
}

// A crash may come with the lock held on the crashing thread: the mode is
// then left, rather than the crash hanging.
LONG WINAPI on_crash(EXCEPTION_POINTERS* exception) {
  if (TryAcquireSRWLockExclusive(&wait_lock) != 0) {
    give_back_held();
    ReleaseSRWLockExclusive(&wait_lock);
  }
  return previous_filter != nullptr ? previous_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// Sets the wait's mode, the handlers already in place. When the mode
// cannot be set the wait reads the console as it is.
void start_wait(HANDLE input) noexcept {
  AcquireSRWLockExclusive(&wait_lock);
  wait_input = input;
  if (GetConsoleMode(input, &users_mode) != 0 &&
      SetConsoleMode(input, wait_mode_of(users_mode)) != 0) {
    if (GetConsoleMode(input, &wait_mode) == 0) {
      wait_mode = wait_mode_of(users_mode);
    }
    wait_active = true;
  }
  ReleaseSRWLockExclusive(&wait_lock);
}

bool is_modifier(WORD key) noexcept {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

bool is_key_press(const INPUT_RECORD& record) noexcept {
  return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
         !is_modifier(record.Event.KeyEvent.wVirtualKeyCode);
}

// A character beyond the basic plane comes as two key presses, one for
// each half of its surrogate pair, each with its release: the second,
// already there, is part of the same key. What comes before it is only a
// release, which would not count.
void take_second_half(HANDLE input, const INPUT_RECORD& first) noexcept {
  if (!is_high_surrogate(first.Event.KeyEvent.uChar.UnicodeChar)) {
    return;
  }
  std::array<INPUT_RECORD, 4> ahead{};
  DWORD got = 0;
  if (PeekConsoleInputW(input, ahead.data(), static_cast<DWORD>(ahead.size()), &got) == 0) {
    return;
  }
  for (DWORD i = 0; i < got; ++i) {
    if (is_key_press(ahead.at(i))) {
      if (is_low_surrogate(ahead.at(i).Event.KeyEvent.uChar.UnicodeChar)) {
        ReadConsoleInputW(input, ahead.data(), i + 1, &got);
      }
      return;
    }
  }
}

constexpr DWORD reader_look_ms = 100;

// Standard output read by another program (a pager), or nullptr.
HANDLE output_to_a_reader() noexcept {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output != nullptr && GetFileType(output) == FILE_TYPE_PIPE ? output : nullptr;
}

// How a write tells that the pipe's reader has gone: Windows, with
// ERROR_NO_DATA or ERROR_BROKEN_PIPE; Wine, for a Unix pipe, with
// ERROR_PIPE_NOT_CONNECTED.
constexpr bool is_reader_gone(DWORD error) noexcept {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

// The reader of standard output's pipe, as the wait looks at it.
class reader_watcher {
 public:
  explicit reader_watcher(HANDLE pipe) noexcept : pipe_(pipe) {}

  // False once there is nothing to look at: the wait is then a file's.
  [[nodiscard]] bool watching() const noexcept { return pipe_ != nullptr; }

  // True when a look finds the reader gone.
  bool reader_gone() noexcept {
    switch (watch_after(state_of_pipe(pipe_))) {
      case reader_watch::wait_ends:
        return true;
      case reader_watch::look_again:
        return false;
      case reader_watch::wait_as_beside_a_file:
        pipe_ = nullptr;
        return false;
    }
    return false;
  }

 private:
  HANDLE pipe_;
};

// Waits until input has something to read (true), or until the watched
// reader has gone (false).
bool wait_readable(HANDLE input, reader_watcher& watcher) noexcept {
  while (watcher.watching()) {
    if (watcher.reader_gone()) {
      return false;
    }
    if (watcher.watching() && WaitForSingleObject(input, reader_look_ms) != WAIT_TIMEOUT) {
      return true;  // input, or no way to wait: the read decides
    }
  }
  return true;
}

// Reads console events until one key goes down that is not only a
// modifier; releases, the mouse and the window's events do not count.
void read_key_press(HANDLE input, reader_watcher& watcher) noexcept {
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!wait_readable(input, watcher) || ReadConsoleInputW(input, &record, 1, &got) == 0) {
      return;
    }
    if (got == 1 && is_key_press(record)) {
      take_second_half(input, record);
      return;
    }
  }
}

// One byte from input that is no console (a file, NUL, a pipe); end of
// input or an error is no wait. A pipe is looked at before it is read, so
// that the wait also ends when the watched reader has gone.
void read_byte(HANDLE input, reader_watcher& watcher) noexcept {
  DWORD ready = 0;
  while (watcher.watching() && GetFileType(input) == FILE_TYPE_PIPE &&
         PeekNamedPipe(input, nullptr, 0, nullptr, &ready, nullptr) != 0 && ready == 0) {
    if (watcher.reader_gone()) {
      return;
    }
    if (watcher.watching()) {
      Sleep(reader_look_ms);
    }
  }
  unsigned char byte = 0;
  DWORD got = 0;
  ReadFile(input, &byte, 1, &got, nullptr);
}

// False when the prompt's write found the reader of standard output gone:
// then there is no one to see the prompt, and no key to wait for. The C
// runtime keeps the system's error of a failed write in _doserrno.
bool show(const char* prompt) {
  _doserrno = 0;
  put_text(output_stream(), prompt);
  std::fflush(output_stream());
  return std::ferror(output_stream()) == 0 || !is_reader_gone(static_cast<DWORD>(_doserrno));
}

}  // namespace

pipe_state state_of_pipe(HANDLE pipe) noexcept {
  FILE_PIPE_LOCAL_INFORMATION local{};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtQueryInformationFile(pipe, &io, &local, sizeof local, FilePipeLocalInformation);
  return pipe_state_from(status, local.NamedPipeState);
}

void wait_for_key(const char* prompt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE reader = output_to_a_reader();
  reader_watcher watcher(reader);
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) == 0) {
    if (show(prompt)) {
      read_byte(input, watcher);
    }
    return;
  }
  SetConsoleCtrlHandler(on_control_event, TRUE);
  previous_filter = SetUnhandledExceptionFilter(on_crash);
  // The mode changes before the prompt shows; keys typed ahead are kept.
  if (reader == nullptr) {
    start_wait(input);
  }
  if (show(prompt)) {
    read_key_press(input, watcher);
  }
  give_back();
  SetUnhandledExceptionFilter(previous_filter);
  SetConsoleCtrlHandler(on_control_event, FALSE);
}

}  // namespace talvek
