// Host layer, directory search on Windows: the one reading of the current
// directory.
//
// The directory is listed whole ("*") and each long name is matched by the
// program itself: the system's own patterns also match short names
// (c.gifx as C~1.GIF) and, under Wine, directories and hidden files.
#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

#include "host_names.h"
#include "host_platform.h"
#include "wide.h"
#include "win32.h"

namespace talvek {

namespace {

struct search_closer {
  void operator()(HANDLE search) const noexcept { FindClose(search); }
};
using search_handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, search_closer>;

// Hidden as the home platform's search hid them: the hidden and system
// attributes. (A name beginning with '.' matches no picture pattern.)
constexpr DWORD never_listed =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;

// A symbolic link or junction is followed as opening it follows it: only
// one that leads to a disk file that is no directory is a file; a dangling
// one is not.
bool leads_to_file(const std::wstring& name) {
  if (!names_an_entry_here(name)) {
    return false;
  }
  const handle_holder target(CreateFileW(path_in_current_directory(name).c_str(),
                                         FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) {
    throw_if_system_out_of_memory(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(target.get()) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(target.get(), &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The entry's attributes decide where they can; a reparse point is
// resolved by opening it.
bool is_file(const WIN32_FIND_DATAW& entry) {
  const DWORD attributes = entry.dwFileAttributes;
  if ((attributes & never_listed) != 0) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return leads_to_file(entry.cFileName);
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The run goes on with whatever was read; the failure is kept for the end.
void note_directory_failure(ffblk_t& ffblk, DWORD error) {
  throw_if_system_out_of_memory(error);
  ffblk.directory_failed = true;
}

// Only picture names have their type looked at.
void share_entry(ffblk_t& ffblk, const WIN32_FIND_DATAW& entry) {
  const std::string name = to_utf8(entry.cFileName);
  const int kind = kind_of_name(name);
  if (kind >= 0 && is_file(entry)) {
    const auto share = static_cast<std::size_t>(kind);
    ffblk.shares.at(share).push_back(
        found_entry{{ffblk.share_names.at(share).keep(name), entry.cFileName}, 0});
  }
}

}  // namespace

// No short names are asked for: they are never matched.
// Windows gives no positions to seek to in a directory.
bool directory_split_built() noexcept { return false; }

void share_out(ffblk_t& ffblk) {
  WIN32_FIND_DATAW entry{};
  HANDLE first = FindFirstFileExW(L"*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {  // else a root directory without entries
      note_directory_failure(ffblk, error);
    }
    return;
  }
  const search_handle search(first);
  do {
    share_entry(ffblk, entry);
  } while (FindNextFileW(search.get(), &entry) != 0);
  const DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    note_directory_failure(ffblk, error);
  }
}

}  // namespace talvek
