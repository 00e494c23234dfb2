// Pictures made by real tools (ImageMagick, netpbm), listed by talvek and
// checked against what those tools and identify say of them.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "test_support.h"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

// Standard output of a shell command run in dir.
std::string shell(const fs::path& dir, const std::string& command) {
  // The && keeps a command from running elsewhere when cd fails. The path stands in single quotes,
  // so it must not hold one itself, and the redirection binds only to the last command of a
  // pipeline.
  const std::string full = "cd '" + dir.string() + "' && " + command + " 2>/dev/null";
  std::string out;
  // The tools are the test's own commands, run through the shell.
  if (FILE* pipe = popen(full.c_str(), "r")) {  // NOLINT(cert-env33-c)
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
      out.append(buf, n);
    }
    pclose(pipe);
  }
  // Exit statuses are dropped: a pipe that cannot be opened and a tool that prints nothing both
  // give an empty string, so callers must check the result.
  return out;
}

bool have(const char* tool) {
  const std::string probe = "command -v " + std::string(tool) + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;  // NOLINT(cert-env33-c): the test's own probe
}

// For a GIF, h and v are compared with the screen's width and height; for a PCX, with its
// horizontal and vertical density.
struct listed {
  unsigned h = 0;
  unsigned v = 0;
  unsigned colours = 0;
  unsigned long long size = 0;
};

// Reads the numbers of a listing line, "HxVxC\t\tSIZE ", in order.
bool parse_values(std::string_view text, listed& l) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  // Each number ends at the first character that is not a digit, and that one character is skipped
  // unchecked. With "30x20x2\t\t35 " the third round stops at the first tab and leaves p on the
  // second.
  for (auto* field : {&l.h, &l.v, &l.colours}) {
    const auto [next, ec] = std::from_chars(p, end, *field);
    if (ec != std::errc() || next == end) {
      return false;
    }
    p = next + 1;
  }
  p += 1;  // the second tab
  return std::from_chars(p, end, l.size).ec == std::errc();
}

// The listing lines of a screen run, by name.
std::map<std::string, listed> listing_of(const fs::path& dir) {
  const run_result r = run_talvek(dir, {});
  std::map<std::string, listed> lines;
  std::istringstream in(r.out);
  std::string text;
  const std::string indent(9, ' ');
  while (std::getline(in, text)) {
    const auto tabs = text.find("\t\t");
    listed l;
    // Nine spaces, a name, two tabs and readable numbers make a listing line; other output is
    // passed over. In "         two.gif\t\t30x20x2\t\t35 " the tabs are found at 16, so the name
    // is the 7 characters from 9 and the values start at 18.
    if (text.rfind(indent, 0) == 0 && tabs != std::string::npos &&
        parse_values(std::string_view(text).substr(tabs + 2), l)) {
      lines[text.substr(indent.size(), tabs - indent.size())] = l;
    }
  }
  return lines;
}

// Each test gets a fresh directory, so the number of lines listed can be compared with the number
// of pictures made.
class RealPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"convert", "identify", "ppmtogif", "ppmtopcx", "ppmmake"}) {
      if (!have(tool)) {
        // A skip in SetUp also keeps the test body from running.
        GTEST_SKIP() << tool << " is not installed (Debian: imagemagick, netpbm)";
      }
    }
  }
  scoped_temp_dir dir;
};

TEST_F(RealPictures, GifScreenSizeAndGlobalColourTable) {
  // In page.gif a 20x10 image lies on a 640x480 screen, which tells the two sizes apart. GIF
  // colour tables hold a power of two entries, so 60 colours need a table of 64.
  const char* const made[] = {
      "convert -size 30x20 xc:red -fill blue -draw 'rectangle 0,0 10,10' two.gif",
      "convert -size 100x50 gradient:red-blue -colors 16 +dither sixteen.gif",
      "convert -size 257x3 gradient:black-white -colors 256 full.gif",
      "convert -size 20x10 xc:blue -page 640x480+5+5 page.gif",
      "ppmmake red 10 10 | ppmtogif > one.gif",
      "convert -size 40x30 plasma:fractal -colors 60 ppm:- | ppmtogif > sixty.gif",
  };
  for (const char* command : made) {
    shell(dir.path(), command);
  }
  const auto lines = listing_of(dir.path());
  // Catches a picture that a tool failed to make; without it, an empty listing would pass the loop
  // below unchecked.
  ASSERT_EQ(lines.size(), std::size(made));
  for (const auto& [name, l] : lines) {
    // %W and %H give the canvas, not the image within it. head keeps the first line, as identify
    // prints one for each frame.
    const std::string screen =
        shell(dir.path(), "identify -format '%W %H\\n' " + name + " | head -1");
    EXPECT_EQ(screen, std::to_string(l.h) + " " + std::to_string(l.v) + "\n") << name;
    const std::string table =
        shell(dir.path(),
              "identify -verbose " + name + " | sed -n 's/^ *Colormap entries: //p' | head -1");
    EXPECT_EQ(table, std::to_string(l.colours) + "\n") << name;
    EXPECT_EQ(l.size, fs::file_size(dir / name)) << name;
  }
}

TEST_F(RealPictures, PcxDensityAndPlaneLayout) {
  struct pcx_case {
    const char* name;
    const char* command;
    // Two to the power of bits times planes: 1x4 gives 16 and 2x1 gives 4, while 8x3 is expected
    // as 0.
    unsigned colours;  // from the bits per pixel and planes the tool writes
  };
  const pcx_case cases[] = {
      {"mono.pcx", "pbmmake -g 33 17 | ppmtopcx", 2},  // 1x1
      {"planes.pcx",
       "convert -size 64x16 gradient:black-white -colors 16 +dither ppm:- "
       "| ppmtopcx -planes=4",
       16},  // 1x4
      {"packed.pcx", "convert -size 64x16 gradient: -colors 4 +dither ppm:- | ppmtopcx -packed",
       4},                                                       // 2x1
      {"eight.pcx", "ppmmake red 10 10 | ppmtopcx -8bit", 256},  // 8x1
      {"true.pcx", "ppmmake red 12 9 | ppmtopcx -24bit", 0},     // 8x3
      {"im24.pcx", "convert -size 64x40 gradient:red-blue -density 150 -units PixelsPerInch",
       0},  // 8x3
      {"im8.pcx",
       "convert -size 64x40 gradient:red-blue -colors 200 -type Palette "
       "-density 72 -units PixelsPerInch",
       256},  // 8x1
      {"im300.pcx",
       "convert -size 48x48 gradient:red-blue -colors 50 -type Palette -density 300 "
       "-units PixelsPerInch",
       256},  // 8x1
  };
  for (const auto& c : cases) {
    const std::string command(c.command);
    // A command with a pipe must end by writing the picture to standard output; one without gets
    // the file name as its last argument, whose extension tells convert the format.
    shell(dir.path(), command.find('|') != std::string::npos ? command + " > " + c.name
                                                             : command + " " + c.name);
  }
  const auto lines = listing_of(dir.path());
  ASSERT_EQ(lines.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto found = lines.find(c.name);
    // Must end the test here, since the iterator is dereferenced next.
    ASSERT_NE(found, lines.end()) << c.name;
    const listed& l = found->second;
    // This format has no newline, so the expected text has none either, unlike in the GIF test.
    const std::string density =
        shell(dir.path(), std::string("identify -format '%x %y' ") + c.name);
    EXPECT_EQ(density, std::to_string(l.h) + " " + std::to_string(l.v)) << c.name;
    EXPECT_EQ(l.colours, c.colours) << c.name;
    EXPECT_EQ(l.size, fs::file_size(dir / c.name)) << c.name;
  }
}

}  // namespace
}  // namespace talvek_test
