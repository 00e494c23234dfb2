// What the directory search finds and how each file is read, seen through
// whole runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "talvek/host_dir.h"
#include "talvek/name_order.h"
#include "test_support.h"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

// Past every 32-bit offset; braced, so that a narrower off_t does not build.
constexpr off_t five_gb{5'000'000'000};

// A sparse file of that size that begins with start.
void make_sparse(const fs::path& path, const bytes& start, off_t size) {
  write_file(path, start);
  // Growing the file with truncate keeps the start bytes and leaves a hole that reads as zeros, so
  // five gigabytes are never written. A failed ASSERT leaves only this helper, which is why
  // callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// Eleven names must be listed: eight .gif, one .pcx and two .puz. The hidden file, the dangling
// link, the directory, the FIFO and the near-miss names must leave no line and no error.
TEST(DirectorySearch, ListsRegularPicturesOnlyAndReadsEachOnItsOwn) {
  const scoped_temp_dir dir;
  const bytes gif = gif_bytes(320, 200, 0xF7);
  write_file(dir / ".hidden.gif", gif);
  write_file(dir / "A.GIF", gif_bytes(1, 2, 0x80));
  write_file(dir / "a.gif", gif_bytes(3, 4, 0x81));
  write_file(dir / "X.Gif", gif);
  write_file(dir / "full.gif", gif);
  write_file(dir / "short.gif", std::string("GIF"));  // after full.gif: zeros, not its values
  write_file(dir / "empty.pcx", bytes{});
  bytes partial = puz_bytes(4, 1, 77, 88);
  // hres lies in bytes 12 and 13, so 14 bytes keep its 77 and cut off vres at 14 and nplanes at
  // 65. Missing fields count as zero, which gives 77 x 0 and 2^(4 * 0) = 1 colour.
  partial.resize(14);  // hres present, vres and nplanes missing
  write_file(dir / "short.puz", partial);
  write_file(dir / "target.dat", gif);
  // The target's own name does not match, so this picture can appear only through the link, under
  // the link's name and with the target's size.
  fs::create_symlink("target.dat", dir / "link.gif");
  fs::create_symlink("missing.dat", dir / "dangling.gif");
  fs::create_directory(dir / "dir.gif");
  // Opening a FIFO for reading blocks while it has no writer, so a search that let this one
  // through could hang the run until its timeout.
  ASSERT_EQ(mkfifo((dir / "fifo.pcx").c_str(), 0644), 0);
  // 254 bytes with the extension, just under the 255 that common file systems allow for a name.
  const std::string long_name = std::string(250, 'n') + ".gif";
  write_file(dir / long_name, gif);
  // The escape byte is shown as '?', but the order uses the real byte: 0x1b sorts before the '.'
  // of A.GIF, where '?' (0x3f) would sort after it.
  write_file(dir / "a\x1b[2Jb.gif", gif);
  // Each name misses a pattern by a little: an ending after the extension, no dot, a letter too
  // many or a letter too few.
  for (const char* other : {"x.GIF.bak", "gif", "x.gifx", "x_gif", "x.pc", "x.gi"}) {
    write_file(dir / other, gif);
  }
  ASSERT_NO_FATAL_FAILURE(make_sparse(dir / "huge.puz", {}, five_gb));

  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() +
                       line("a?[2Jb.gif", 320, 200, 256, 29) +  // sorted by its real name
                       line("A.GIF", 1, 2, 2, 29) +             // equal names in byte order
                       line("a.gif", 3, 4, 4, 29) + line("empty.pcx", 0, 0, 1, 0) +
                       line("full.gif", 320, 200, 256, 29) + line("huge.puz", 0, 0, 1, five_gb) +
                       line("link.gif", 320, 200, 256, 29) + line(long_name, 320, 200, 256, 29) +
                       line("short.gif", 0, 0, 2, 3) + line("short.puz", 77, 0, 1, 14) +
                       line("X.Gif", 320, 200, 256, 29) + screen_summary(8, 1, 2));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// A picture of 5 GiB, on 32-bit systems as on 64-bit ones: its header and
// its size, on the screen and in the report, and nothing failed.
TEST(DirectorySearch, ListsPicturesOverFourGibWithTheirHeaderAndSize) {
  const scoped_temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(make_sparse(dir / "big.gif", gif_bytes(640, 480, 0xF7), five_gb));
  ASSERT_NO_FATAL_FAILURE(make_sparse(dir / "big.pcx", pcx_bytes(8, 1, 1024, 768), five_gb));
  ASSERT_NO_FATAL_FAILURE(make_sparse(dir / "big.puz", puz_bytes(4, 1, 320, 200), five_gb));
  // The colours follow from bits times planes: 2^(8 * 1) = 256 for the PCX and 2^(4 * 1) = 16 for
  // the PUZ.
  const std::string listing = line("big.gif", 640, 480, 256, five_gb) +
                              line("big.pcx", 1024, 768, 256, five_gb) +
                              line("big.puz", 320, 200, 16, five_gb);
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + listing + screen_summary(1, 1, 1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  const run_result report = run_talvek(dir.path(), {"r.txt", "2"});
  // The three lines must stand back to back in the report, with nothing between the kinds.
  EXPECT_NE(read_file(dir / "r.txt").find(listing), std::string::npos);
  EXPECT_EQ(report.err, "");
  EXPECT_EQ(report.exit_code, 0);
}

TEST(DirectorySearch, ListsUnreadableFilesWithTheirSizeAndFails) {
  // Root may read a file whatever its mode, so the case exists only for a run without root's
  // rights.
  if (!can_run_as_nobody()) {
    GTEST_SKIP() << "needs setpriv to run as an unprivileged user";
  }
  const scoped_temp_dir dir;
  write_file(dir / "open.gif", gif_bytes(320, 200, 0xF7));
  write_file(dir / "secret.gif", gif_bytes(640, 480, 0xF7));
  // Without any permission the open fails, but the size can still be looked up through the
  // directory. The line therefore shows 29 bytes beside a header of zeros, and the run exits with
  // 1.
  fs::permissions(dir / "secret.gif", fs::perms::none);
  run_options options;
  options.as_nobody = true;
  const run_result r = run_talvek(dir.path(), {}, options);
  EXPECT_EQ(r.out, full_banner() + line("open.gif", 320, 200, 256, 29) +
                       line("secret.gif", 0, 0, 2, 29) + screen_summary(2, 0, 0));
  EXPECT_EQ(r.err, pictures_failed);
  EXPECT_EQ(r.exit_code, 1);
}

TEST(DirectorySearch, NamesThatCannotBeLookedAtAreUnreadableDanglingLinksNothing) {
  if (!can_run_as_nobody()) {
    GTEST_SKIP() << "needs setpriv to run as an unprivileged user";
  }
  const scoped_temp_dir dir;
  write_file(dir / "open.gif", gif_bytes(320, 200, 0xF7));
  fs::create_directory(dir / "private");
  write_file(dir / "private" / "in.gif", gif_bytes(640, 480, 0xF7));
  fs::create_symlink("private/in.gif", dir / "link.gif");   // EACCES
  fs::create_symlink("loop.pcx", dir / "loop.pcx");         // ELOOP
  fs::create_symlink("nowhere.gif", dir / "dangling.gif");  // ENOENT
  // Under root the run drops to nobody, so a mode for the owner alone shuts it out. Otherwise the
  // run has this same user, who must lose access too.
  fs::permissions(dir / "private", running_as_root() ? fs::perms::owner_all : fs::perms::none);
  run_options options;
  options.as_nobody = true;
  const run_result r = run_talvek(dir.path(), {}, options);
  // The owner needs access again before an unprivileged user can delete what the directory holds.
  fs::permissions(dir / "private", fs::perms::owner_all);
  // The two names that could not be looked at are listed with size 0 and counted; dangling.gif is
  // neither listed nor a failure of its own.
  EXPECT_EQ(r.out, full_banner() + line("link.gif", 0, 0, 2, 0) + line("loop.pcx", 0, 0, 1, 0) +
                       line("open.gif", 320, 200, 256, 29) + screen_summary(2, 1, 0));
  EXPECT_EQ(r.err, pictures_failed);
  EXPECT_EQ(r.exit_code, 1);
}

// Names alike in their first eight bytes, names equal but for case, and
// more names than one block of the search's names holds.
TEST(DirectorySearch, GivesMatchesInTheListingsOrder) {
  const scoped_temp_dir dir;
  std::vector<std::string> names = {"ABCDEFGHb.gif", "abcdefghA.gif", "ABCDEFGH.gif",
                                    "abcdefgh.GIF",  "ABCDEFG.gif",   "abcdefg_.gif",
                                    "ABCDEFGH~.gif", "abcdefgh~.gif", "ABCDEFGH\xc3\xa9.gif"};
  for (int i = 0; i < 3000; ++i) {
    // 7919 shares no factor with 3000, so each number from 0 to 2999 comes up once, in scattered
    // order: 0, 1919, 838 and so on. The files are thus not created in sorted order.
    names.push_back(std::to_string(i * 7919 % 3000) + std::string(40, 'x') + ".gif");
  }
  for (const std::string& name : names) {
    write_file(dir / name, bytes{});
  }
  // Sorted with the program's own comparison, so this test checks that the search keeps to
  // listing_before, not that the comparison itself is right.
  std::sort(names.begin(), names.end(), talvek::listing_before);
  // The search works in the current directory, so it runs in a child that changes to dir and
  // leaves this process where it was. The exit code carries the verdict.
  const run_result r = run_in_child(dir.path(), [&names] {
    talvek::ffblk_t ffblk;
    std::vector<std::string> found;
    for (talvek::search_result got = talvek::find_first("*.gif", ffblk);
         got == talvek::search_result::found; got = talvek::find_next(ffblk)) {
      found.emplace_back(ffblk.ff_name);
    }
    return found == names ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
}

// Names longer than a block, and more names than several blocks hold,
// keep their bytes and their NUL ends however the store grows.
TEST(NameStore, KeepsEveryNameWhereItWasPut) {
  talvek::name_store store;
  std::vector<std::string> names = {std::string(1000, 'L'), "a", ""};
  for (int i = 0; i < 5000; ++i) {
    names.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x'));
  }
  names.emplace_back(70'000, 'H');
  // The views point at the kept bytes, and all are collected before the first is checked. A store
  // that moved or overwrote earlier names while growing would be caught.
  std::vector<std::string_view> kept(names.size());
  std::transform(names.begin(), names.end(), kept.begin(),
                 [&store](const std::string& name) { return store.keep(name); });
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(kept[i], names[i]);
    // This reads one past the view's end, which a string_view alone does not permit; it relies on
    // the store ending each name with a NUL, the empty one included.
    ASSERT_EQ(kept[i].data()[kept[i].size()], '\0');
  }
}

TEST(DirectorySearch, GivesEachKindsMatchesOnceAndNothingForOtherPatterns) {
  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(1, 1, 0));
  write_file(dir / "b.pcx", pcx_bytes(1, 1, 1, 1));
  const run_result r = run_in_child(dir.path(), [] {
    talvek::ffblk_t ffblk;
    // Each step sets its own bit, so the exit code tells which ones went wrong: 6 would mean the
    // second and the third.
    int wrong = 0;
    if (talvek::find_first("*.bmp", ffblk) != talvek::search_result::none) {
      wrong |= 1;
    }
    if (talvek::find_first("*.gif", ffblk) != talvek::search_result::found ||
        ffblk.ff_name != "a.gif" || talvek::find_next(ffblk) != talvek::search_result::none) {
      wrong |= 2;
    }
    // The same ffblk is used on purpose: its .gif matches have been handed out already, so
    // searching again must give none.
    if (talvek::find_first("*.gif", ffblk) != talvek::search_result::none) {
      wrong |= 4;  // a second search of a kind
    }
    // Using up one kind must not use up another: the .pcx match is still there after both .gif
    // searches.
    if (talvek::find_first("*.pcx", ffblk) != talvek::search_result::found ||
        ffblk.ff_name != "b.pcx") {
      wrong |= 8;
    }
    return wrong;
  });
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace talvek_test
