// Where Windows differs: names, devices, attributes, links and the report
// file's name. The screen texts are compared as run_talvek gives them, the
// CR LF of the text streams turned back into LF.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "windows/pipe_state.h"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

// The name in the form that the system takes as it is: a device name is
// then a file's, and any UTF-16 is a name.
std::wstring verbatim(const scoped_temp_dir& dir, const std::wstring& name) {
  return L"\\\\?\\" + dir.path().wstring() + L"\\" + name;
}

// False when the system cannot make a file of that name.
bool write_wide(const scoped_temp_dir& dir, const std::wstring& name, const bytes& data) {
  const HANDLE file = CreateFileW(verbatim(dir, name).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(file);
  return ok != 0 && written == data.size();
}

bool anything_at(const fs::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A symbolic link, or false where the system makes none (Wine 8 says it
// made one and makes nothing).
bool make_link(const fs::path& link, const wchar_t* target, DWORD flags = 0) {
  return CreateSymbolicLinkW(link.c_str(), target,
                             flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The layout of a mount point's reparse data.
struct mount_point_data {
  DWORD tag;
  WORD data_size;
  WORD reserved;
  WORD target_offset;
  WORD target_size;
  WORD shown_offset;
  WORD shown_size;
  wchar_t paths[512];
};

// A junction to an existing directory, or false where the file system
// takes no reparse points.
bool make_junction(const fs::path& junction, const fs::path& target) {
  if (CreateDirectoryW(junction.c_str(), nullptr) == 0) {
    return false;
  }
  const HANDLE dir =
      CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    return false;
  }
  const std::wstring to = L"\\??\\" + target.wstring();
  const std::wstring shown = target.wstring();
  mount_point_data data{};
  data.tag = IO_REPARSE_TAG_MOUNT_POINT;
  data.target_size = static_cast<WORD>(to.size() * sizeof(wchar_t));
  data.shown_offset = static_cast<WORD>(data.target_size + sizeof(wchar_t));
  data.shown_size = static_cast<WORD>(shown.size() * sizeof(wchar_t));
  std::memcpy(data.paths, to.c_str(), data.target_size);
  std::memcpy(data.paths + to.size() + 1, shown.c_str(), data.shown_size);
  data.data_size =
      static_cast<WORD>(4 * sizeof(WORD) + data.shown_offset + data.shown_size + sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, &data, data.data_size + 8U,
                                    nullptr, 0, &returned, nullptr);
  CloseHandle(dir);
  return made != 0;
}

// The names of the directory's entries, as the system gives them.
std::vector<std::wstring> entries(const scoped_temp_dir& dir) {
  std::vector<std::wstring> names;
  std::transform(
      fs::directory_iterator(dir.path()), fs::directory_iterator(), std::back_inserter(names),
      [](const fs::directory_entry& entry) { return entry.path().filename().wstring(); });
  return names;
}

// Files named like devices, removed by the names that reach them: the
// scratch directory's removal would take each for its device (and under
// Wine would retry for ever).
class device_named_files {
 public:
  explicit device_named_files(const scoped_temp_dir& dir) : dir_(dir) {}
  ~device_named_files() {
    for (const std::wstring& name : names_) {
      DeleteFileW(verbatim(dir_, name).c_str());
    }
  }
  device_named_files(const device_named_files&) = delete;
  device_named_files& operator=(const device_named_files&) = delete;

  bool write(const std::wstring& name, const bytes& data) {
    names_.push_back(name);
    return write_wide(dir_, name, data);
  }

 private:
  const scoped_temp_dir& dir_;
  std::vector<std::wstring> names_;
};

TEST(WindowsNames, DeviceNamesAreFilesOfTheirOwn) {
  const scoped_temp_dir dir;
  device_named_files devices(dir);
  const std::vector<std::pair<std::wstring, bytes>> files{
      {L"nul.pcx", pcx_bytes(1, 1, 10, 20)}, {L"AUX.puz", puz_bytes(2, 1, 30, 40)},
      {L"con.gif", gif_bytes(5, 6, 0x80)},   {L"COM1.gif", gif_bytes(7, 8, 0x81)},
      {L"lpt9.PCX", pcx_bytes(8, 1, 1, 2)},  {L"prn.puz", puz_bytes(1, 4, 3, 4)}};
  for (const auto& [name, data] : files) {
    ASSERT_TRUE(devices.write(name, data));
  }
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + line("AUX.puz", 30, 40, 4, 200) + line("COM1.gif", 7, 8, 4, 29) +
                       line("con.gif", 5, 6, 2, 29) + line("lpt9.PCX", 1, 2, 256, 200) +
                       line("nul.pcx", 10, 20, 2, 200) + line("prn.puz", 3, 4, 16, 200) +
                       screen_summary(2, 2, 2));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// The system's own patterns would match short names (c.gifx as C~1.GIF)
// and, under Wine, directories.
TEST(WindowsNames, OnlyTheWholeLongNameMatches) {
  const scoped_temp_dir dir;
  for (const char* name : {"c.gifx", "pic.pcxx", "a.puzzle", "b.gif.txt", "longer name.gi"}) {
    write_file(dir / name, gif_bytes(1, 1, 0));
  }
  fs::create_directory(dir / "dir.gif");
  write_file(dir / "real.GIF", gif_bytes(2, 3, 0x80));
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + line("real.GIF", 2, 3, 2, 29) + screen_summary(1, 0, 0));
  EXPECT_EQ(r.exit_code, 0);
}

TEST(WindowsAttributes, HiddenAndSystemFilesAreNotListed) {
  const scoped_temp_dir dir;
  const std::vector<std::pair<const char*, DWORD>> files{
      {"hidden.gif", FILE_ATTRIBUTE_HIDDEN},
      {"system.pcx", FILE_ATTRIBUTE_SYSTEM},
      {"both.puz", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"readonly.gif", FILE_ATTRIBUTE_READONLY},
      {"archive.gif", FILE_ATTRIBUTE_ARCHIVE}};
  for (const auto& [name, attributes] : files) {
    write_file(dir / name, gif_bytes(4, 4, 0));
    ASSERT_NE(SetFileAttributesW((dir / name).c_str(), attributes), 0) << name;
  }
  write_file(dir / ".dotted.gif", gif_bytes(4, 4, 0));
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + line("archive.gif", 4, 4, 2, 29) +
                       line("readonly.gif", 4, 4, 2, 29) + screen_summary(2, 0, 0));
  EXPECT_EQ(r.exit_code, 0);
  SetFileAttributesW((dir / "readonly.gif").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Each name is kept in UTF-16 for opening and ordered and shown in UTF-8,
// as Linux orders and shows the same names: ASCII letters folded, every
// other character by its bytes (\u00c4 after z, full-width letters
// unfolded). Letters that differ only in case name one file here.
TEST(WindowsNames, Utf16NamesAreOrderedAndShownAsOnLinux) {
  const scoped_temp_dir dir;
  const std::vector<std::pair<std::wstring, bytes>> files{
      {L"\u00c4rger.gif", gif_bytes(1, 1, 0)},
      {L"zebra.GIF", gif_bytes(3, 3, 0)},
      {L"Abc.gif", gif_bytes(4, 4, 0)},
      {L"\u65e5\u672c.pcx", pcx_bytes(1, 1, 5, 5)},
      {L"\uff26\uff35\uff2c\uff2c.pcx", pcx_bytes(1, 1, 6, 6)},
      {L"\U0001F600.puz", puz_bytes(1, 1, 7, 7)},
      {L"\u00e9moji\U0001F600x.PUZ", puz_bytes(1, 1, 8, 8)}};
  for (const auto& [name, data] : files) {
    ASSERT_TRUE(write_wide(dir, name, data));
  }
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + line("Abc.gif", 4, 4, 2, 29) + line("zebra.GIF", 3, 3, 2, 29) +
                       line("\xc3\x84rger.gif", 1, 1, 2, 29) +
                       line("\xc3\xa9moji\xf0\x9f\x98\x80x.PUZ", 8, 8, 2, 200) +
                       line("\xe6\x97\xa5\xe6\x9c\xac.pcx", 5, 5, 2, 200) +
                       line("\xef\xbc\xa6\xef\xbc\xb5\xef\xbc\xac\xef\xbc\xac.pcx", 6, 6, 2, 200) +
                       line("\xf0\x9f\x98\x80.puz", 7, 7, 2, 200) + screen_summary(3, 2, 2));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// A name that no UTF-8 can hold is shown with '?' for the lone surrogate,
// and still opened by its own UTF-16.
TEST(WindowsNames, UnpairedSurrogateIsShownAsAQuestionMark) {
  const scoped_temp_dir dir;
  if (!write_wide(dir, std::wstring(L"x") + wchar_t(0xD800) + L"y.gif", gif_bytes(9, 9, 0x82))) {
    GTEST_SKIP() << "the file system cannot name a file with an unpaired surrogate (Wine's "
                    "Unix names are UTF-8)";
  }
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + line("x?y.gif", 9, 9, 8, 29) + screen_summary(1, 0, 0));
  EXPECT_EQ(r.err, "");
}

// Starts a Unix program in dir, as only Wine can; false elsewhere. Wine
// neither waits for a Unix program nor gives its exit status.
bool start_unix_program(const fs::path& dir, const wchar_t* program, std::wstring command) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                     &startup, &process) == 0) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Renames a file of dir with a Unix program, and gives whether the file
// left its old name.
bool unix_rename(const fs::path& dir, const std::wstring& from, const std::wstring& to) {
  if (!start_unix_program(dir, L"Z:\\bin\\mv", L"mv " + from + L" " + to)) {
    return false;
  }
  for (int tries = 0; tries < 1000 && fs::exists(dir / from); ++tries) {
    Sleep(10);
  }
  return !fs::exists(dir / from);
}

// A file renamed to a name holding a backslash, renamed back at the end:
// Windows cannot remove it by that name (it would remove the file of the
// subdirectory that the name spells, and retry for ever).
class unix_named_file {
 public:
  unix_named_file(fs::path dir, std::wstring plain, std::wstring odd)
      : dir_(std::move(dir)), plain_(std::move(plain)), odd_(std::move(odd)) {
    made_ = unix_rename(dir_, plain_, odd_);
  }
  ~unix_named_file() {
    if (made_) {
      start_unix_program(dir_, L"Z:\\bin\\mv", L"mv " + odd_ + L" " + plain_);
      for (int tries = 0; tries < 1000 && !fs::exists(dir_ / plain_); ++tries) {
        Sleep(10);
      }
    }
  }
  unix_named_file(const unix_named_file&) = delete;
  unix_named_file& operator=(const unix_named_file&) = delete;
  [[nodiscard]] bool made() const { return made_; }

 private:
  fs::path dir_;
  std::wstring plain_;
  std::wstring odd_;
  bool made_ = false;
};

// Under Wine a Unix name may hold a backslash, which Windows reads as a
// separator: such a file cannot be opened by its name, and the file of the
// subdirectory that the name spells is never read in its place.
TEST(WindowsNames, UnixNameWithABackslashIsNotReadThroughASubdirectory) {
  const scoped_temp_dir dir;
  fs::create_directory(dir / "sub");
  write_file(dir / "sub" / "b.gif", gif_bytes(300, 200, 0x87));
  write_file(dir / "moved.gif", gif_bytes(4, 4, 0));
  const unix_named_file odd(dir.path(), L"moved.gif", L"sub\\b.gif");
  if (!odd.made()) {
    GTEST_SKIP() << "no Unix program can make a name with a backslash (not under Wine)";
  }
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + line("sub\\b.gif", 0, 0, 2, 0) + screen_summary(1, 0, 0));
  EXPECT_EQ(r.err, pictures_failed);
  EXPECT_EQ(r.exit_code, 1);
}

TEST(WindowsLinks, LinksToFilesAreFollowedOthersSkipped) {
  const scoped_temp_dir dir;
  write_file(dir / "target.gif", gif_bytes(16, 8, 0x83));
  fs::create_directory(dir / "sub");
  if (!make_link(dir / "link.gif", L"target.gif")) {
    GTEST_SKIP() << "the system makes no symbolic links (Wine 8 only says it made one)";
  }
  ASSERT_TRUE(make_link(dir / "dangling.gif", L"missing.gif"));
  ASSERT_TRUE(make_link(dir / "folder.gif", L"sub", SYMBOLIC_LINK_FLAG_DIRECTORY));
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + line("link.gif", 16, 8, 16, 29) +
                       line("target.gif", 16, 8, 16, 29) + screen_summary(2, 0, 0));
  EXPECT_EQ(r.exit_code, 0);
}

TEST(WindowsLinks, JunctionIsNoFile) {
  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(1, 2, 0));
  fs::create_directory(dir / "sub");
  if (!make_junction(dir / "junction.gif", dir / "sub")) {
    GTEST_SKIP() << "the file system takes no junctions (Wine 8 has no mount points)";
  }
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + line("a.gif", 1, 2, 2, 29) + screen_summary(1, 0, 0));
}

// The command line is read in wide characters: the report gets the name
// typed, and the summary shows it.
TEST(WindowsReport, NameWithCharactersOfAnyScript) {
  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(1, 2, 0));
  const std::string name = "Bericht \xc3\x84rger \xe6\x97\xa5 \xf0\x9f\x98\x80.txt";
  const run_result r = run_talvek(dir.path(), {name, "2"});
  EXPECT_EQ(read_file(dir.path() / fs::u8path(name)),
            full_banner() + line("a.gif", 1, 2, 2, 29) + report_summary(1, 0, 0, name));
  EXPECT_EQ(r.out, short_banner() + processing + "." + report_summary(1, 0, 0, name));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// What the system opens for these names is the picture itself, or a stream
// inside it.
TEST(WindowsReport, NamesThatLeadIntoAPictureAreRefused) {
  const scoped_temp_dir dir;
  const bytes picture = gif_bytes(64, 48, 0x83);
  write_file(dir / "logo.gif", picture);
  for (const char* name : {"logo.gif:notes", "logo.gif::$DATA", "logo.gif.", "logo.gif. .",
                           "LOGO.GIF", "./logo.gif"}) {
    SCOPED_TRACE(name);
    const run_result r = run_talvek(dir.path(), {name});
    EXPECT_EQ(r.err, refused_picture);
    EXPECT_EQ(r.out, full_banner() + line("logo.gif", 64, 48, 16, 29) + screen_summary(1, 0, 0));
    EXPECT_EQ(read_file(dir / "logo.gif"), std::string(picture.begin(), picture.end()));
  }
  EXPECT_EQ(entries(dir), std::vector<std::wstring>{L"logo.gif"});
}

std::string short_name_of(const fs::path& path) {
  std::wstring short_form(MAX_PATH, L'\0');
  const DWORD size = GetShortPathNameW(path.c_str(), short_form.data(), MAX_PATH);
  if (size == 0 || size >= MAX_PATH) {
    return "";
  }
  short_form.resize(size);
  const std::u8string name = fs::path(short_form).filename().u8string();
  return {name.begin(), name.end()};
}

// The system opens a name as its full path, where x\. and x\y\.. are x:
// such names of a picture are the picture's, however empty or whatever it
// holds (here an earlier report), and so is its short name.
TEST(WindowsReport, NamesThatTheSystemTakesForAPictureAreRefused) {
  const scoped_temp_dir dir;
  const std::string earlier = full_banner() + report_summary(0, 0, 0, "x.gif");
  write_file(dir / "e.gif", std::string());
  write_file(dir / "x.gif", earlier);
  write_file(dir / "a very long name.gif", std::string());
  const std::u8string full = dir.path().u8string();
  const std::string absolute(full.begin(), full.end());
  std::vector<std::string> names = {"e.gif\\.",
                                    "e.gif/.",
                                    "E.GIF\\.",
                                    "e.gif\\x\\..",
                                    absolute + "\\e.gif\\.",
                                    R"(\\.\)" + absolute + "\\e.gif\\.",
                                    "x.gif\\.",
                                    "x.gif\\x\\.."};
  const std::string short_name = short_name_of(dir / "a very long name.gif");
  if (!short_name.empty() && short_name != "a very long name.gif") {
    names.push_back(short_name + "\\.");
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const run_result r = run_talvek(dir.path(), {name});
    EXPECT_EQ(r.err, refused_picture);
    EXPECT_TRUE(r.out.starts_with(full_banner())) << r.out;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(dir / "e.gif"), "");
    EXPECT_EQ(read_file(dir / "x.gif"), earlier);
  }
}

// A short name is judged by the long one it stands for: that of a.giff
// ends in .GIF, but the file is no picture, and empty, so it is the report.
TEST(WindowsReport, ShortNameIsJudgedByItsLongName) {
  const scoped_temp_dir dir;
  write_file(dir / "a.giff", std::string());
  const std::string short_name = short_name_of(dir / "a.giff");
  if (short_name.empty() || short_name == "a.giff") {
    GTEST_SKIP() << "the file system gives no short names";
  }
  const run_result r = run_talvek(dir.path(), {short_name});
  EXPECT_EQ(r.err, no_graphics);
  EXPECT_EQ(read_file(dir / "a.giff"),
            full_banner() + "\n\n\n" + report_summary(0, 0, 0, short_name));
}

TEST(WindowsReport, NullDeviceIsWrittenAndNoFileMade) {
  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(1, 2, 0));
  const run_result r = run_talvek(dir.path(), {"NUL"});
  EXPECT_EQ(r.out, short_banner() + processing + "." + report_summary(1, 0, 0, "NUL"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(entries(dir), std::vector<std::wstring>{L"a.gif"});
}

// `talvek r.txt >r.txt`: the report and the screen text would write over
// each other.
TEST(WindowsReport, FileOfStandardOutputIsNotTaken) {
  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(1, 2, 0));
  run_options options;
  const std::u8string path = (dir / "r.txt").u8string();
  options.stdout_path.assign(path.begin(), path.end());
  const run_result r = run_talvek(dir.path(), {"r.txt"}, options);
  EXPECT_EQ(r.err, cannot_open);
  std::string screen = full_banner() + line("a.gif", 1, 2, 2, 29) + screen_summary(1, 0, 0);
  for (std::size_t at = screen.find('\n'); at != std::string::npos;
       at = screen.find('\n', at + 2)) {
    screen.insert(at, 1, '\r');
  }
  EXPECT_EQ(read_file(dir / "r.txt"), screen);
}

// Every create meets what is at the name: the run never writes through
// it, and a picture's name refuses it. (No seam can make a file appear
// between the open and the create; a dangling link is there for both.)
TEST(WindowsReport, DanglingLinkIsNeverWrittenThrough) {
  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(1, 2, 0));
  if (!make_link(dir / "d.txt", L"new.txt")) {
    GTEST_SKIP() << "the system makes no symbolic links (Wine 8 only says it made one)";
  }
  ASSERT_TRUE(make_link(dir / "d.gif", L"new.gif"));
  const std::string screen = full_banner() + line("a.gif", 1, 2, 2, 29) + screen_summary(1, 0, 0);
  const run_result text = run_talvek(dir.path(), {"d.txt"});
  EXPECT_EQ(text.err, cannot_open);
  EXPECT_EQ(text.out, screen);
  const run_result picture = run_talvek(dir.path(), {"d.gif"});
  EXPECT_EQ(picture.err, refused_picture);
  EXPECT_EQ(picture.out, screen);
  EXPECT_FALSE(anything_at(dir / "new.txt"));
  EXPECT_FALSE(anything_at(dir / "new.gif"));
}

// No SIGPIPE: the write error, and exit status 1, with the report whole.
TEST(WindowsStreams, ClosedPipeIsAWriteError) {
  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(1, 2, 0));
  run_options closed;
  closed.stdout_to_closed_pipe = true;
  const run_result screen = run_talvek(dir.path(), {}, closed);
  EXPECT_EQ(screen.err, cannot_write_stdout);
  EXPECT_EQ(screen.exit_code, 1);
  const run_result report = run_talvek(dir.path(), {"r.txt"}, closed);
  EXPECT_EQ(report.err, cannot_write_stdout);
  EXPECT_EQ(report.exit_code, 1);
  EXPECT_EQ(read_file(dir / "r.txt"),
            full_banner() + line("a.gif", 1, 2, 2, 29) + "\n\n" + report_summary(1, 0, 0, "r.txt"));
}

// The keyboard's input a pipe that brings nothing, and the reader of the
// listing gone: before the pause (talvek.exe | head -3), when the prompt's
// write finds it gone; or during it (a pager that quits), when the wait
// learns it from the pipe's state. Either way the run ends as a closed
// pipe ends it, with no key.
TEST(WindowsStreams, PauseEndsWhenTheReaderHasGone) {
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), 50, "p%02d.gif", gif_bytes(1, 2, 0));
  for (const bool during_the_pause : {false, true}) {
    SCOPED_TRACE(during_the_pause ? "gone during the pause" : "gone before it");
    run_options gone;
    gone.stdin_from_idle_pipe = true;
    gone.stdout_to_closed_pipe = !during_the_pause;
    gone.reader_leaves_after = during_the_pause ? pause_prompt : "";
    const run_result r = run_talvek(dir.path(), {}, gone);
    EXPECT_EQ(r.err, cannot_write_stdout);
    EXPECT_EQ(r.exit_code, 1);
    if (during_the_pause) {
      EXPECT_TRUE(r.out.ends_with(pause_prompt)) << r.out;
    }
  }
}

// The pipe's state through the wait's decision: a reader there is looked
// at again, a reader gone ends the wait, and a handle whose state cannot
// be had (a file here; under Wine, also a Unix pipe) is waited beside as a
// file, with no look again.
TEST(WindowsStreams, PipeStateDecidesTheWatchOfTheReader) {
  using talvek::reader_watch;
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_NE(CreatePipe(&reader, &writer, nullptr, 0), 0);
  EXPECT_EQ(talvek::watch_after(talvek::state_of_pipe(writer)), reader_watch::look_again);
  CloseHandle(reader);
  EXPECT_EQ(talvek::watch_after(talvek::state_of_pipe(writer)), reader_watch::wait_ends);
  CloseHandle(writer);

  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(1, 2, 0));
  const HANDLE file = CreateFileW((dir / "a.gif").wstring().c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(talvek::watch_after(talvek::state_of_pipe(file)), reader_watch::wait_as_beside_a_file);
  CloseHandle(file);
  // STATUS_NOT_IMPLEMENTED: Wine's answer for a Unix pipe.
  const auto not_implemented = static_cast<NTSTATUS>(0xC0000002UL);
  EXPECT_EQ(talvek::watch_after(talvek::pipe_state_from(not_implemented, 0)),
            reader_watch::wait_as_beside_a_file);
}

}  // namespace
}  // namespace talvek_test
