// Header decoding and the colour counts derived from it.
#include "talvek/picture_scan.h"

#include <gtest/gtest.h>

#include <vector>

#include "talvek/picture_headers.h"
#include "test_support.h"

namespace talvek {
namespace {

using talvek_test::bytes;

TEST(Expo, WrapsInSixteenBits) {
  struct expo_case {
    std::int16_t exponent;
    std::uint16_t shown;
  };
  // A zero or negative exponent gives the empty product, 1. From 16 on, 2^16 = 65536 no longer
  // fits and its low sixteen bits are 0.
  const expo_case cases[] = {{-5, 1},     {0, 1},  {1, 2},  {8, 256},   {14, 16384},
                             {15, 32768}, {16, 0}, {24, 0}, {-32768, 1}};
  for (const auto& c : cases) {
    // expo returns a signed value, so 2^15 comes back as -32768; the cast turns it into the 32768
    // that is shown.
    EXPECT_EQ(static_cast<std::uint16_t>(expo(2, c.exponent)), c.shown) << c.exponent;
  }
  EXPECT_EQ(expo(3, 3), 27);
  // 100000 - 131072 = -31072, the one value that is equal to 100000 modulo 65536 and fits a signed
  // 16-bit integer.
  EXPECT_EQ(expo(10, 5), static_cast<std::int16_t>(100000 - 65536 * 2));
  // The same as multiplying factor by factor, wrapping at each step, for
  // every base's sign and parity and exponents far past the wrap.
  for (const int wide_base : {-32768, -3, -1, 0, 1, 2, 3, 10, 255, 32767}) {
    const auto base = static_cast<std::int16_t>(wide_base);
    std::int16_t product = 1;
    for (int exponent = 0; exponent <= 16129; ++exponent) {
      // Compared before multiplying, so product holds base to the power of exponent here, starting
      // with 1 for exponent 0, even for base 0.
      ASSERT_EQ(expo(base, static_cast<std::int16_t>(exponent)), product)
          << base << ' ' << exponent;
      // The multiplication is done in int, where two 16-bit factors cannot overflow, and only the
      // result is cut to 16 bits.
      product = static_cast<std::int16_t>(product * base);
    }
  }
}

// The span's length is fixed by its type and b's own size is not checked, so b must hold at least
// gif_header_size bytes. The same goes for the two helpers below with their sizes.
gif_header_t gif_of(const bytes& b) {
  return decode_gif_header(
      std::span<const std::uint8_t, gif_header_size>(b.data(), gif_header_size));
}

pcx_header_t pcx_of(const bytes& b) {
  return decode_pcx_header(
      std::span<const std::uint8_t, pcx_header_size>(b.data(), pcx_header_size));
}

puz_header_t puz_of(const bytes& b) {
  return decode_puz_header(
      std::span<const std::uint8_t, puz_header_size>(b.data(), puz_header_size));
}

TEST(GifHeader, DecodesScreenSizeAndColourBits) {
  const gif_header_t h = gif_of(talvek_test::gif_bytes(320, 0xFFFF, 0xF7));
  EXPECT_EQ(h.hres, 320);
  EXPECT_EQ(h.vres, -1);  // stored unchanged; listed as 65535
  EXPECT_EQ(h.pixel, 0xF7);
  EXPECT_EQ(std::string(h.ID.begin(), h.ID.end()), "GIF89a");
  // The low three bits n give 2^(n + 1) colours: 0xF7 has n = 7, hence 256, and 0x03 has n = 3,
  // hence 16. 0x80 and 0x00 both have n = 0, so the top bit makes no difference.
  EXPECT_EQ(gif_colours(h), 256);
  EXPECT_EQ(gif_colours(gif_of(talvek_test::gif_bytes(1, 1, 0x80))), 2);
  EXPECT_EQ(gif_colours(gif_of(talvek_test::gif_bytes(1, 1, 0x00))), 2);
  EXPECT_EQ(gif_colours(gif_of(talvek_test::gif_bytes(1, 1, 0x03))), 16);
}

TEST(PcxHeader, ListsResolutionFieldsNotTheWindow) {
  const pcx_header_t h = pcx_of(talvek_test::pcx_bytes(1, 4, 75, 75));
  EXPECT_EQ(h.x2, 639);
  EXPECT_EQ(h.y2, 479);
  EXPECT_EQ(h.hres, 75);
  EXPECT_EQ(h.vres, 75);
  EXPECT_EQ(h.manuf, 10);
  EXPECT_EQ(h.bpp, 1);
  EXPECT_EQ(h.nplanes, 4);
}

// The count is 2 to the power bpp * nplanes in sixteen bits: 5 * 3 = 15 gives 32768, 4 * 4 = 16
// wraps to 0, -1 * 4 gives 1, and -1 * -1 = 1 gives 2.
TEST(PlaneColours, CoversEveryEdgeOfTheProduct) {
  struct colour_case {
    std::int8_t bpp;
    std::int8_t nplanes;
    std::uint16_t colours;
  };
  const colour_case cases[] = {
      {1, 1, 2},  {1, 4, 16},    {8, 1, 256}, {8, 3, 0},   {4, 1, 16},  {0, 4, 1},
      {-1, 4, 1}, {5, 3, 32768}, {4, 4, 0},   {-8, -3, 0}, {-1, -1, 2}, {127, 127, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plane_colours(c.bpp, c.nplanes), c.colours) << int{c.bpp} << " x " << int{c.nplanes};
    // Both kinds decode the same two bytes the same way.
    const pcx_header_t pcx = pcx_of(talvek_test::pcx_bytes(c.bpp, c.nplanes, 0, 0));
    const puz_header_t puz = puz_of(talvek_test::puz_bytes(c.bpp, c.nplanes, 0, 0));
    EXPECT_EQ(plane_colours(pcx.bpp, pcx.nplanes), c.colours);
    EXPECT_EQ(plane_colours(puz.bpp, puz.nplanes), c.colours);
  }
}

TEST(PuzHeader, DecodesEveryFieldInPlace) {
  bytes b(128);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Every byte holds its own offset, so a field's value shows where it was read and in which
    // byte order: hres from bytes 12 and 13, low byte first, is 0x0D0C.
    b[i] = static_cast<std::uint8_t>(i);
  }
  const puz_header_t h = puz_of(b);
  // The length is given because the literal begins with a NUL and would otherwise make an empty
  // string.
  EXPECT_EQ(std::string(h.ID.begin(), h.ID.end()), std::string("\0\1\2", 3));
  EXPECT_EQ(h.bpp, 3);
  EXPECT_EQ(h.x1, 0x0504);
  EXPECT_EQ(h.hres, 0x0D0C);
  EXPECT_EQ(h.vres, 0x0F0E);
  EXPECT_EQ(h.palette[0], 16);
  EXPECT_EQ(h.fpos, 0x23222120U);
  EXPECT_EQ(h.manuf, 36);
  EXPECT_EQ(h.format, 39);
  EXPECT_EQ(h.name[0], 40);
  EXPECT_EQ(h.vmode, 64);
  EXPECT_EQ(h.nplanes, 65);
  EXPECT_EQ(h.bpl, 0x4342);
  // The last byte of the 128, so the fields must fill the header to its very end.
  EXPECT_EQ(h.copyright[59], 127);
}

}  // namespace
}  // namespace talvek
