// Starting the program on Windows: CreateProcessW with the standard
// handles on files, a guard against any wait, and the text streams' CR LF
// turned back into LF.
#include <windows.h>

#include <array>
#include <chrono>
#include <random>
#include <stdexcept>

#include "test_support.h"

namespace talvek_test {

namespace fs = std::filesystem;

namespace {

// The command-line form that CommandLineToArgvW and the C runtime read back
// as the same argument.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument needs the quotes, or it would vanish from the command line; one with
  // backslashes but no blank or quote goes through unchanged.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special just before a quote, so their run is held back until the next
    // character is known. One backslash and a quote become three backslashes and a quote; before
    // an ordinary character the run is copied as it is.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // A run at the end meets the closing quote, so it is doubled to keep that quote from being read
  // as part of the argument.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Takes the text as UTF-8 rather than in the active code page.
std::wstring wide(const std::string& text) { return fs::u8path(text).wstring(); }

HANDLE open_for_child(const fs::path& path, bool writing) {
  // The TRUE makes the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE handle =
      CreateFileW(path.wstring().c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                  writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path.string());
  }
  return handle;
}

// One end of a pipe for the child, the one it reads from or the one it
// writes to; the other end, in kept, stays with this process alone.
HANDLE child_end_of_pipe(bool child_reads, HANDLE& kept) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (CreatePipe(&reader, &writer, &inherit, 0) == 0) {
    throw std::runtime_error("cannot make a pipe");
  }
  kept = child_reads ? writer : reader;
  SetHandleInformation(kept, HANDLE_FLAG_INHERIT, 0);
  return child_reads ? reader : writer;
}

// The writing end of a pipe whose reading end is closed.
HANDLE closed_pipe() {
  HANDLE reader = nullptr;
  const HANDLE writer = child_end_of_pipe(false, reader);
  CloseHandle(reader);
  return writer;
}

// Reads the pipe until text has come (or the pipe ends); what was read.
std::string read_until(HANDLE reader, const std::string& text) {
  std::string got;
  std::array<char, 4096> chunk{};
  DWORD n = 0;
  while (got.find(text) == std::string::npos &&
         ReadFile(reader, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) != 0 &&
         n > 0) {
    got.append(chunk.data(), n);
  }
  return got;
}

// CR LF back to LF; a bare LF, which a text stream never writes, is marked.
std::string from_text_stream(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR that no LF follows is kept, so CR CR LF comes out as CR LF.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else if (text[i] == '\n') {
      out += "<bare LF>";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

scoped_temp_dir::scoped_temp_dir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = fs::temp_directory_path() / ("talvek-test-" + std::to_string(random()));
    // False means the name is already taken, so another is drawn; other failures throw. The
    // destructor thus removes a directory that this object made.
    if (fs::create_directory(path_)) {
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

run_result run_talvek(const fs::path& dir, const std::vector<std::string>& args,
                      const run_options& options) {
  const scoped_temp_dir capture;
  const fs::path out_path =
      options.stdout_path.empty() ? capture / "out" : fs::u8path(options.stdout_path);
  const fs::path err_path = capture / "err";
  std::wstring line;
  append_quoted(line, wide(TALVEK_BINARY));
  for (const std::string& arg : args) {
    line += L' ';
    append_quoted(line, wide(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE idle_writer = nullptr;
  startup.hStdInput = options.stdin_from_idle_pipe
                          ? child_end_of_pipe(true, idle_writer)  // never written
                          : open_for_child(fs::u8path(options.stdin_path), false);
  HANDLE leaving_reader = nullptr;
  if (!options.reader_leaves_after.empty()) {
    startup.hStdOutput = child_end_of_pipe(false, leaving_reader);
  } else {
    startup.hStdOutput = options.close_stdout            ? nullptr
                         : options.stdout_to_closed_pipe ? closed_pipe()
                                                         : open_for_child(out_path, true);
  }
  startup.hStdError = open_for_child(err_path, true);
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     dir.wstring().c_str(), &startup, &process);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
  if (started == FALSE) {
    throw std::runtime_error("cannot start " + std::string(TALVEK_BINARY));
  }
  run_result result;
  if (leaving_reader != nullptr) {
    result.out = from_text_stream(read_until(leaving_reader, options.reader_leaves_after));
    CloseHandle(leaving_reader);
  }
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout);
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    result.err = "[killed: timeout]";
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (idle_writer != nullptr) {
    CloseHandle(idle_writer);
  }
  result.exit_code = static_cast<int>(code);
  if (options.stdout_path.empty() && !options.close_stdout && !options.stdout_to_closed_pipe &&
      leaving_reader == nullptr) {
    result.out = from_text_stream(read_file(out_path));
  }
  result.err = from_text_stream(read_file(err_path)) + result.err;
  return result;
}

}  // namespace talvek_test
