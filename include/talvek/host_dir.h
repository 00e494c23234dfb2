// Host layer, directory search: the picture files of the current directory,
// pattern by pattern.
#ifndef TALVEK_HOST_DIR_H
#define TALVEK_HOST_DIR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvek {

// The names of one share of matches, each kept once and ended by a NUL
// byte, in blocks that never move: many names to an allocation.
class name_store {
 public:
  // A copy of name that lasts as long as the store, whoever owns it.
  std::string_view keep(std::string_view name);
  // Room for names of that many bytes in all, NUL bytes included, in one
  // block.
  void reserve(std::size_t bytes);
  // Takes the names of another store, which stay where they are.
  void take_over(name_store&& other);

 private:
  struct block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::vector<block> blocks_;
};

// One match: its name as the listing shows and orders it (UTF-8 where the
// system names files in UTF-16), kept in its share's name_store and so
// followed by a NUL byte, and, there, the name to open it by.
struct found_name {
  std::string_view name;
#ifdef _WIN32
  std::wstring wide;
#endif
};

// A match as the directory's read found it, with the file's number on its
// file system (its inode) where the directory tells it, else 0; only the
// warm-up of the caches below looks at the number.
struct found_entry {
  found_name file;
  std::uint64_t file_id = 0;
};

// The warming of the caches ahead of the header reads, where the directory
// was read from the disk; it ends, its threads joined, when its pointer
// does.
struct cache_warm_up;
struct cache_warm_up_end {
  void operator()(cache_warm_up* warm_up) const noexcept;
};
using cache_warm_up_ptr = std::unique_ptr<cache_warm_up, cache_warm_up_end>;

// Test seam: every directory's names taken for names the caches lack, so
// that the warm-up runs wherever else it may, and hook, when set, called
// with each name just before it is warmed, on the thread that warms it.
void set_warm_up_seam(bool names_uncached, void (*hook)(std::string_view name)) noexcept;

// Whether this build warms the caches where it helps: on Linux, where the
// kernel can tell a name in its caches from one on the disk.
bool cache_warm_up_built() noexcept;

// The directory-search record. The directory is read once, at the first
// search for a picture pattern, and its matches are shared out there by
// kind; each pattern's search then takes its kind's share. position is the
// one cursor of a search: ff_name views the name of matches[position - 1],
// and the header reads of the scan follow it.
struct ffblk_t {
  bool directory_read = false;
  // The directory could not be opened, or its reading failed part-way.
  bool directory_failed = false;
  std::vector<std::vector<found_entry>> shares;  // by picture kind
  std::vector<name_store> share_names;           // their names
  unsigned directory_readers = 0;                // the threads that read it
  cache_warm_up_ptr warm_up;                     // from the directory's read to the run's end
  std::vector<found_name> matches;               // of the current search, in order
  name_store match_names;
  std::size_t position = 0;
  std::string_view ff_name;
};

// How a directory whose positions allow it is read at once by several
// readers, each over ranges of positions of its own: one reader for each
// least_bytes of the directory (0: as many as readers), up to readers.
// Fewer than two read it whole.
struct directory_split {
  unsigned readers = 0;
  unsigned ranges_per_reader = 0;
  std::size_t least_bytes = 0;
};

// The split for this process: measured defaults, from the CPUs the process
// may run on, unless a test has set one.
directory_split current_directory_split() noexcept;

// Whether this build splits a directory where its positions allow it: on
// Linux, for 64-bit positions.
bool directory_split_built() noexcept;

// Test seam: the split of every directory read from now on.
void set_directory_split(const directory_split& split) noexcept;

// Whether a search gave a match.
enum class search_result { found, none };

// Starts the search for one picture pattern: regular files (symbolic links
// followed) that match it. Gives found with the first match in
// ffblk.ff_name, or none. Matches come in the listing's name order,
// names equal in it in byte order: the same on every filesystem. Each
// pattern's matches are given out once; a pattern that is not a picture
// kind's, or one searched again, finds nothing. The matches of a search
// stay in ffblk.matches until the next search starts.
search_result find_first(const char* pattern, ffblk_t& ffblk);
// Gives found with the next match in ffblk.ff_name, or none.
search_result find_next(ffblk_t& ffblk);

}  // namespace talvek

#endif
