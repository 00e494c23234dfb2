// Whole runs of the built program in a scratch directory: standard output,
// error stream, report file and exit status, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace talvek_test {
namespace {

// B.GIF, C.GIF and A.PCX.
class ThreePictures : public ::testing::Test {
 protected:
  // The colour counts that the tests expect follow from these bytes. The low three bits of a GIF's
  // flag byte, plus one, are the exponent of two: 0xF7 gives 7 + 1 and so 256 colours, 0xB3 gives
  // 3 + 1 and so 16. The PCX has 1 bit in each of 4 planes, 2 to the power 4, also 16.
  void SetUp() override {
    write_file(dir / "B.GIF", gif_bytes(320, 200, 0xF7));
    write_file(dir / "C.GIF", gif_bytes(640, 480, 0xB3));
    write_file(dir / "A.PCX", pcx_bytes(1, 4, 75, 75));
  }
  // The last two arguments are the colours and the file size: the helpers' GIF files are 29 bytes
  // long, their PCX and PUZ files 200.
  const std::string a_pcx = line("A.PCX", 75, 75, 16, 200);
  const std::string b_gif = line("B.GIF", 320, 200, 256, 29);
  const std::string c_gif = line("C.GIF", 640, 480, 16, 29);
  scoped_temp_dir dir;
};

TEST_F(ThreePictures, ScreenRunListsAllKindsInOneNameOrder) {
  const run_result r = run_talvek(dir.path(), {});
  // Spelt out by hand, where the other tests build their text with line() and the summary helpers,
  // so a mistake in those helpers cannot hide here.
  const std::string expected = full_banner() +
                               "         A.PCX\t\t75x75x16\t\t200 \n"
                               "         B.GIF\t\t320x200x256\t\t29 \n"
                               "         C.GIF\t\t640x480x16\t\t29 \n"
                               "\n\n\tFiles processed: Gif= 2, Pcx= 1, Puz= 0";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(ThreePictures, ReportTypeOneGroupsByKind) {
  const run_result r = run_talvek(dir.path(), {"report.txt"});
  // Without a type the report is of type one: GIF, then PCX, then PUZ, with name order kept inside
  // a kind, so A.PCX follows C.GIF. The lone newline stands for the PUZ kind, which has no file.
  EXPECT_EQ(read_file(dir / "report.txt"),
            full_banner() + b_gif + c_gif + a_pcx + "\n" + report_summary(2, 1, 0, "report.txt"));
  // One dot for each listed file.
  EXPECT_EQ(r.out, short_banner() + processing + "..." + report_summary(2, 1, 0, "report.txt"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(ThreePictures, ReportTypeTwoMergesTheKinds) {
  // Three spellings of type two: a leading blank and a sign are accepted, and the number is cut to
  // 16 bits, so 65538 - 65536 = 2.
  for (const char* type : {"2", " +2", "65538"}) {
    const run_result r = run_talvek(dir.path(), {"report.txt", type});
    EXPECT_EQ(read_file(dir / "report.txt"),
              full_banner() + a_pcx + b_gif + c_gif + report_summary(2, 1, 0, "report.txt"))
        << type;
    EXPECT_EQ(r.out, short_banner() + processing + "..." + report_summary(2, 1, 0, "report.txt"));
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST_F(ThreePictures, OtherReportTypesScanNothing) {
  // Words and the empty text count as numbers other than 1 and 2. The third argument is ignored
  // without a message.
  for (const char* type : {"3", "0", "word", "-1", ""}) {
    const run_result r = run_talvek(dir.path(), {"report.txt", type, "ignored"});
    EXPECT_EQ(read_file(dir / "report.txt"), full_banner() + report_summary(0, 0, 0, "report.txt"))
        << '"' << type << '"';
    EXPECT_EQ(r.out, short_banner() + processing + report_summary(0, 0, 0, "report.txt"));
    // Nothing was searched, so the message about missing graphics files stays away too, unlike in
    // an empty directory.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST_F(ThreePictures, UncreatableReportFallsBackToAScreenRun) {
  // The missing parent directory makes the creation fail. The type is then dropped as well: the
  // screen lists in one name order, not by kind.
  const run_result r = run_talvek(dir.path(), {"no/such/dir/r.txt", "1"});
  EXPECT_EQ(r.err, cannot_open);
  EXPECT_EQ(r.out, full_banner() + a_pcx + b_gif + c_gif + screen_summary(2, 1, 0));
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(ThreePictures, ExistingPictureIsNeverTakenAsTheReport) {
  // What `talvek *.gif` gives.
  const std::string before = read_file(dir / "B.GIF");
  const run_result r = run_talvek(dir.path(), {"B.GIF", "C.GIF"});
  EXPECT_EQ(r.err, refused_picture);
  EXPECT_EQ(r.out, full_banner() + a_pcx + b_gif + c_gif + screen_summary(2, 1, 0));
  EXPECT_EQ(r.exit_code, 0);
  // The refusal has to come before the file is truncated or written, or the picture would be lost.
  EXPECT_EQ(read_file(dir / "B.GIF"), before);
}

TEST_F(ThreePictures, NewReportNamedLikeAPictureIsCreatedAndListed) {
  // The all-zero header still gives 2 colours, as the exponent is (0 & 7) + 1 = 1. The report
  // counts as a third GIF and adds a fourth dot.
  const run_result r = run_talvek(dir.path(), {"new.gif"});
  // Found by the scan while its text is still buffered: size 0, no header.
  EXPECT_EQ(read_file(dir / "new.gif"), full_banner() + b_gif + c_gif +
                                            line("new.gif", 0, 0, 2, 0) + a_pcx + "\n" +
                                            report_summary(3, 1, 0, "new.gif"));
  EXPECT_EQ(r.out, short_banner() + processing + "...." + report_summary(3, 1, 0, "new.gif"));
  EXPECT_EQ(r.exit_code, 0);
}

TEST(EmptyDirectory, ReportsNoGraphicsFiles) {
  const scoped_temp_dir dir;
  write_file(dir / "notes.txt", std::string("not a picture"));
  const run_result screen = run_talvek(dir.path(), {});
  EXPECT_EQ(screen.out, full_banner() + screen_summary(0, 0, 0));
  EXPECT_EQ(screen.err, no_graphics);
  EXPECT_EQ(screen.exit_code, 0);

  const run_result per_kind = run_talvek(dir.path(), {"r.txt"});
  // One blank line for each of the three kinds without a file. The report itself, r.txt, matches
  // no picture pattern.
  EXPECT_EQ(read_file(dir / "r.txt"), full_banner() + "\n\n\n" + report_summary(0, 0, 0, "r.txt"));
  EXPECT_EQ(per_kind.out, short_banner() + processing + report_summary(0, 0, 0, "r.txt"));
  EXPECT_EQ(per_kind.err, no_graphics);
  EXPECT_EQ(per_kind.exit_code, 0);

  const run_result merged = run_talvek(dir.path(), {"r.txt", "2"});
  // The previous run's longer r.txt is replaced whole, and a merged list leaves no blank lines for
  // missing kinds.
  EXPECT_EQ(read_file(dir / "r.txt"), full_banner() + report_summary(0, 0, 0, "r.txt"));
  EXPECT_EQ(merged.err, no_graphics);
}

TEST(OneKindOnly, LeavesABlankLineForEachMissingKind) {
  const scoped_temp_dir dir;
  write_file(dir / "only.gif", gif_bytes(10, 20, 0x81));
  const run_result r = run_talvek(dir.path(), {"r.txt"});
  EXPECT_EQ(read_file(dir / "r.txt"), full_banner() + line("only.gif", 10, 20, 4, 29) + "\n\n" +
                                          report_summary(1, 0, 0, "r.txt"));
  EXPECT_EQ(r.err, "");

  const scoped_temp_dir puz_dir;
  // 2 bits times 2 planes make 2 to the power 4, 16 colours. The blank lines of GIF and PCX come
  // before the PUZ line here.
  write_file(puz_dir / "only.puz", puz_bytes(2, 2, 33, 44));
  const run_result p = run_talvek(puz_dir.path(), {"r.txt"});
  EXPECT_EQ(read_file(puz_dir / "r.txt"), full_banner() + "\n\n" +
                                              line("only.puz", 33, 44, 16, 200) +
                                              report_summary(0, 0, 1, "r.txt"));
  EXPECT_EQ(p.err, "");
}

// The screen listing of n GIF files, with the pause after each screenful,
// each answered by end of input.
std::string paged_listing(int n) {
  std::string out = full_banner();
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.gif", i);
    out += line(name, 1, 1, 2, 29);
    const int shown = i + 1;
    if (shown == lines_before_first_pause ||
        (shown > lines_before_first_pause &&
         (shown - lines_before_first_pause) % lines_between_pauses == 0)) {
      out += std::string(pause_prompt) + "\n";
    }
  }
  return out + screen_summary(n, 0, 0);
}

TEST(ScreenPause, ComesAfterEachScreenful) {
  constexpr int first = lines_before_first_pause;
  constexpr int second = first + lines_between_pauses;
  // One line to either side of the first pause, the second pause and the line after it, and a
  // listing that ends on the third.
  for (const int n :
       {first - 1, first, first + 1, second, second + 1, second + lines_between_pauses}) {
    const scoped_temp_dir dir;
    // Three padded digits keep name order equal to number order, which paged_listing relies on.
    write_numbered_files(dir.path(), n, "f%03d.gif", gif_bytes(1, 1, 0));
    const run_result r = run_talvek(dir.path(), {});
    EXPECT_EQ(r.out, paged_listing(n)) << n << " lines";
    EXPECT_EQ(r.exit_code, 0);
    // A report run never pauses.
    const run_result report = run_talvek(dir.path(), {"r.txt"});
    EXPECT_EQ(report.out, short_banner() + processing +
                              std::string(static_cast<std::size_t>(n), '.') +
                              report_summary(n, 0, 0, "r.txt"));
  }
}

TEST(ScreenPause, PagesThroughInputOneByteAPress) {
  const scoped_temp_dir dir;
  constexpr int three_screens = lines_before_first_pause + 2 * lines_between_pauses;
  write_numbered_files(dir.path(), three_screens, "f%03d.gif", gif_bytes(1, 1, 0));
  const scoped_temp_dir input;
  // The third pause meets the end of the input, and the output must be the same as when no key is
  // pressed at all.
  write_file(input / "keys", std::string("yy"));  // two presses for three pauses
  run_options options;
  options.stdin_path = (input / "keys").string();
  const run_result r = run_talvek(dir.path(), {}, options);
  EXPECT_EQ(r.out, paged_listing(three_screens));
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace talvek_test
