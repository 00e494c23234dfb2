// The name order, the list insertion and the listing line.
#include "talvek/file_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "talvek/ascii_fold.h"
#include "test_support.h"

namespace talvek {
namespace {

// Checks every invariant of the list and gives its names in order.
std::vector<std::string> checked_names(const run_state& rs) {
  std::vector<std::string> names;
  const file_node_t* prior = nullptr;
  for (const file_node_t* node = rs.start_node; node != nullptr; node = node->next) {
    EXPECT_EQ(node->prior, prior);
    if (prior != nullptr) {
      EXPECT_LE(name_compare(prior->filename(), node->filename()), 0);
    }
    names.emplace_back(node->filename());
    prior = node;
  }
  EXPECT_EQ(rs.start_node == nullptr ? nullptr : rs.last_node, prior);
  return names;
}

void insert_all(run_state& rs, const std::vector<std::string>& names, std::int64_t size = 0) {
  for (const std::string& name : names) {
    file_node_t* node = make_node(rs, name);
    node->filesize = size++;
    insert_node(rs, node);
    checked_names(rs);
  }
}

TEST(NameOrder, FoldsLowerCaseAndComparesBytes) {
  struct order_case {
    const char* smaller;
    const char* larger;
  };
  const order_case cases[] = {
      {"A.GIF", "A1.GIF"}, {"A1.GIF", "AB.GIF"}, {"AB.GIF", "b.gif"},
      {"b.gif", "_X.GIF"}, {"A", "A.GIF"},       {"", "A"},
      {"9", "a"},          {".", "0"},           {"Z", "_"},
      {"z", "_"},          {"a\x7f", "a\x80"},   {"A.GIF", "\xc3\xa9.gif"},
  };
  for (const auto& c : cases) {
    EXPECT_LT(name_compare(c.smaller, c.larger), 0) << c.smaller << " < " << c.larger;
    EXPECT_GT(name_compare(c.larger, c.smaller), 0) << c.larger << " > " << c.smaller;
    EXPECT_LE(name_order_key(c.smaller), name_order_key(c.larger)) << c.smaller;
  }
  // The key looks at eight bytes: names alike in those are left to the
  // comparison.
  EXPECT_EQ(name_order_key("abcdefgh1"), name_order_key("ABCDEFGH0"));
  EXPECT_LT(name_order_key("ABCDEFG"), name_order_key("abcdefg\x01"));
  EXPECT_EQ(name_compare("a.gif", "A.GIF"), 0);
  EXPECT_EQ(name_compare("MiXeD.Pcx", "mixed.PCX"), 0);
  // Only a-z fold: bytes above 0x7F are compared as they are.
  EXPECT_NE(name_compare("\xe9", "\xc9"), 0);
  // The search's order breaks the ties of the listing's by bytes.
  EXPECT_TRUE(listing_before("A.GIF", "a.gif"));
  EXPECT_FALSE(listing_before("a.gif", "A.GIF"));
  EXPECT_FALSE(listing_before("a.gif", "a.gif"));
  EXPECT_TRUE(listing_before("a.gif", "B.GIF"));
}

// The comparison folds and compares eight bytes at a time: it must agree
// with folding and comparing byte by byte, for every byte at every place
// of a word and across a word's end, and for names that end anywhere.
TEST(NameOrder, AgreesWithTheByteByByteOrder) {
  const auto byte_order = [](std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const unsigned char ca = ascii_upper(static_cast<unsigned char>(a[i]));
      const unsigned char cb = ascii_upper(static_cast<unsigned char>(b[i]));
      if (ca != cb) {
        return ca < cb ? -1 : 1;
      }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  };
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const std::size_t place : {0U, 5U, 7U, 8U, 12U, 16U}) {
    for (unsigned x = 0; x < 0x100U; ++x) {
      for (unsigned y = 0; y < 0x100U; y += (place % 2 == 0 ? 1U : 7U)) {
        const std::string prefix(place, 'm');
        const std::string a = prefix + static_cast<char>(x) + "q";
        const std::string b = prefix + static_cast<char>(y);
        ASSERT_EQ(sign(name_compare(a, b)), byte_order(a, b)) << place << ' ' << x << ' ' << y;
        ASSERT_EQ(sign(name_compare(b, a)), byte_order(b, a)) << place << ' ' << x << ' ' << y;
      }
    }
  }
  for (std::size_t length = 0; length < 20; ++length) {
    const std::string name(length, 'k');
    EXPECT_LT(name_compare(name, name + "K"), 0) << length;
    EXPECT_EQ(name_compare(name, std::string(length, 'K')), 0) << length;
  }
}

TEST(InsertNode, PlacesEachNameAfterAllNamesNotGreater) {
  struct insert_case {
    std::vector<std::string> inserted;
    std::vector<std::string> listed;
  };
  const insert_case cases[] = {
      {{"b.gif", "_X.GIF", "AB.GIF", "A.GIF", "A1.GIF"},
       {"A.GIF", "A1.GIF", "AB.GIF", "b.gif", "_X.GIF"}},
      {{"A.GIF", "a.gif"}, {"A.GIF", "a.gif"}},
      {{"a.gif", "A.GIF"}, {"a.gif", "A.GIF"}},
      // Two kinds merged: each scan's names come in order.
      {{"a.gif", "c.gif", "e.gif", "B.PCX", "d.pcx", "F.PCX", "a.puz"},
       {"a.gif", "a.puz", "B.PCX", "c.gif", "d.pcx", "e.gif", "F.PCX"}},
      // Below the node linked last, then above it again.
      {{"m", "n", "a", "o", "b", "n"}, {"a", "b", "m", "n", "n", "o"}},
      {{"z", "y", "x"}, {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    run_state rs;
    insert_all(rs, c.inserted);
    EXPECT_EQ(checked_names(rs), c.listed);
    EXPECT_EQ(rs.start_node->filename(), c.listed.front());
    EXPECT_EQ(rs.last_node->filename(), c.listed.back());
  }
}

// A scan's first node is inserted from the head, the others after the
// node linked before them: the same list.
TEST(InsertNode, InOrderAfterTheFirstOfEachScanGivesTheSameList) {
  const std::vector<std::vector<std::string>> scans = {{"a.gif", "c.gif", "C.gif", "e.gif"},
                                                       {"B.PCX", "c.pcx", "d.pcx", "F.PCX"},
                                                       {"0.puz", "z.puz"}};
  run_state rs;
  std::vector<std::string> inserted;
  for (const auto& scan : scans) {
    for (std::size_t i = 0; i < scan.size(); ++i) {
      if (i == 0) {
        insert_node(rs, make_node(rs, scan[i]));
      } else {
        insert_node_in_order(rs, make_node(rs, scan[i]));
      }
      inserted.push_back(scan[i]);
    }
  }
  run_state expected;
  insert_all(expected, inserted);
  EXPECT_EQ(checked_names(rs), checked_names(expected));
}

TEST(InsertNode, KeepsEqualNamesInTheOrderTheyCame) {
  run_state many;
  // The sizes become the positions in this input: b 0, X 1, x 2, a 3, X 4, c 5, x 6.
  insert_all(many, {"b", "X", "x", "a", "X", "c", "x"});
  std::vector<std::int64_t> sizes;
  for (const file_node_t* node = many.start_node; node != nullptr; node = node->next) {
    sizes.push_back(node->filesize);
  }
  // a, b, c, then the four x in the order they came.
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{3, 0, 5, 1, 2, 4, 6}));
}

TEST(InsertNode, StartsAfreshOnceTheListingHasEmptiedTheList) {
  run_state rs;
  rs.report = 1;
  const talvek_test::scoped_temp_dir dir;
  // Opened for update because the same stream is written by do_report and read back below.
  std::FILE* out = std::fopen((dir / "report").string().c_str(), "wb+");
  ASSERT_NE(out, nullptr);
  insert_all(rs, {"k.gif", "m.gif"});
  do_report(rs, out);
  EXPECT_EQ(rs.start_node, nullptr);
  // Were last_inserted left set, it would point at a released node when the next insertion begins.
  EXPECT_EQ(rs.last_inserted, nullptr);
  // The released nodes are never walked again (the sanitizer build sees it).
  insert_all(rs, {"z.pcx", "a.pcx"});
  EXPECT_EQ(checked_names(rs), (std::vector<std::string>{"a.pcx", "z.pcx"}));
  // C requires a file positioning call between writing and reading an update stream; this also
  // goes back to the first byte.
  std::rewind(out);
  std::string text;
  // c is an int so that EOF stays distinct from a byte of 0xFF.
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
    text += static_cast<char>(c);
  }
  std::fclose(out);
  // insert_all sets only name and size, hence 0x0x0 and the sizes 0 and 1. The two .pcx names came
  // after the report and are not in it.
  EXPECT_EQ(text, "         k.gif\t\t0x0x0\t\t0 \n         m.gif\t\t0x0x0\t\t1 \n");
}

// The listing gathers its lines and writes them in large pieces: a
// listing many times longer than that, with a name as long as a system
// gives one, comes out line for line, each value its node's own.
TEST(Listing, WritesEveryLineOfAListingLongerThanItsBuffer) {
  run_state rs;
  rs.report = 1;
  constexpr int many = 1500;
  std::vector<std::string> names;
  names.reserve(many + 1);
  for (int i = 0; i < many; ++i) {
    names.push_back("picture-with-a-long-name-number-" + std::to_string(1000 + i) + ".gif");
  }
  names.push_back("p" + std::string(764, 'x'));
  std::string expected;
  std::int64_t size = -3;
  for (const std::string& name : names) {
    file_node_t* node = make_node(rs, name);
    node->filesize = size * 1'000'003;
    node->Hres = static_cast<std::uint16_t>(size * 7);
    node->Vres = static_cast<std::uint16_t>(size * 13);
    node->Clrs = static_cast<std::uint16_t>(1U << (static_cast<unsigned>(size + 3) % 16U));
    ++size;
    append_listing_line(expected, *node);
    insert_node(rs, node);
  }
  const talvek_test::scoped_temp_dir dir;
  std::FILE* out = std::fopen((dir / "report").string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  do_report(rs, out);
  std::fclose(out);
  EXPECT_EQ(talvek_test::read_file(dir / "report"), expected);
  EXPECT_EQ(rs.start_node, nullptr);
}

TEST(ListingLine, IsExactWithUnsignedValuesAndFullSize) {
  run_state rs;
  file_node_t& node = *make_node(rs, "SUNSET.GIF");
  node.Hres = 320;
  node.Vres = 200;
  node.Clrs = 256;
  node.filesize = 73363;
  std::string out;
  append_listing_line(out, node);
  EXPECT_EQ(out, "         SUNSET.GIF\t\t320x200x256\t\t73363 \n");

  node.Hres = 65535;
  node.Vres = 0;
  node.Clrs = 32768;
  node.filesize = 5'000'000'000;
  out.clear();
  append_listing_line(out, node);
  EXPECT_EQ(out, "         SUNSET.GIF\t\t65535x0x32768\t\t5000000000 \n");
}

TEST(PrintableName, ReplacesControlsAndInvalidBytes) {
  struct name_case {
    std::string name;
    std::string shown;
  };
  const name_case cases[] = {
      {"plain.gif", "plain.gif"},
      {"tab\there.gif", "tab?here.gif"},
      {"new\nline.gif", "new?line.gif"},
      {"\x1b[31mred.gif", "?[31mred.gif"},
      {"del\x7f.gif", "del?.gif"},
      {"caf\xc3\xa9.gif", "caf\xc3\xa9.gif"},    // U+00E9 as it stands
      {"c1\xc2\x9b.gif", "c1?.gif"},             // U+009B CSI: one '?'
      {"nbsp\xc2\xa0.gif", "nbsp\xc2\xa0.gif"},  // U+00A0 is not a control
      {"latin1\xe9.gif", "latin1?.gif"},         // a lone byte
      {"over\xc0\xaf.gif", "over??.gif"},        // overlong
      {"over3\xe0\x9f\xbf", "over3???"},
      {"over4\xf0\x8f\xbf\xbf", "over4????"},
      {"surr\xed\xa0\x80.gif", "surr???.gif"},  // surrogate
      {"cut\xe2\x82", "cut??"},                 // truncated at the end
      {"big\xf4\x90\x80\x80", "big????"},       // above U+10FFFF
      {"emoji\xf0\x9f\x96\xbc.gif", "emoji\xf0\x9f\x96\xbc.gif"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_printable_name(out, c.name);
    EXPECT_EQ(out, c.shown) << c.name;
  }
}

}  // namespace
}  // namespace talvek
