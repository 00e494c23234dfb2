// The picture header records, decoded field by field from little-endian
// bytes at file offset 0.
#include "talvek/picture_headers.h"

#include <algorithm>

namespace talvek {

namespace {

// Reads fields in record order from a byte span.
class field_reader {
 public:
  explicit field_reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Each read moves pos_ on by one without checking for the end, so the fields a decoder reads
  // must fit the span it was given.
  std::uint8_t u8() { return bytes_[pos_++]; }
  std::int8_t s8() { return static_cast<std::int8_t>(u8()); }
  std::uint16_t u16() {
    // Two statements fix which byte is read first; inside one expression the order of the two
    // calls would be unspecified. Bytes 0x40 0x01 give 0x0140, which is 320.
    const unsigned low = u8();
    const unsigned high = u8();
    return static_cast<std::uint16_t>(low | (high << 8U));
  }
  std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    const std::uint32_t high = u16();
    return low | (high << 16U);
  }
  template <typename T, std::size_t N>
  void copy(std::array<T, N>& field) {
    std::generate(field.begin(), field.end(), [this] { return static_cast<T>(u8()); });
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// PCX and PUZ headers share these fields at offsets 3 to 15 ...
template <typename Header>
void read_picture_window(field_reader& in, Header& h) {
  // The order of these statements is the file layout: one byte and six 16-bit values make the 13
  // bytes from offset 3 to 15.
  h.bpp = in.s8();
  h.x1 = in.s16();
  h.y1 = in.s16();
  h.x2 = in.s16();
  h.y2 = in.s16();
  h.hres = in.s16();
  h.vres = in.s16();
}

// ... and these at offsets 64 to 67.
template <typename Header>
void read_plane_layout(field_reader& in, Header& h) {
  h.vmode = in.s8();
  h.nplanes = in.s8();
  h.bpl = in.s16();
}

// A record's block: the bytes given, zeros where there are none.
template <std::size_t Size>
std::array<std::uint8_t, Size> zero_padded(std::span<const std::uint8_t> prefix) {
  std::array<std::uint8_t, Size> block{};
  // The smaller size bounds the copy both ways: a short prefix leaves zeros behind it, a long one
  // is cut at Size.
  std::copy_n(prefix.begin(), std::min(prefix.size(), Size), block.begin());
  return block;
}

}  // namespace

gif_header_t decode_gif_header(std::span<const std::uint8_t, gif_header_size> b) {
  field_reader in(b);
  gif_header_t h;
  in.copy(h.ID);
  h.hres = in.s16();
  h.vres = in.s16();
  h.pixel = in.u8();
  return h;
}

pcx_header_t decode_pcx_header(std::span<const std::uint8_t, pcx_header_size> b) {
  field_reader in(b);
  pcx_header_t h;
  h.manuf = in.s8();
  h.version = in.s8();
  h.encode = in.s8();
  read_picture_window(in, h);
  // The window ends at offset 15 and the plane layout starts at 64, so the triplets must fill
  // exactly the 48 bytes between, three bytes each.
  for (triplet_t& t : h.triple) {
    t.red = in.u8();
    t.green = in.u8();
    t.blue = in.u8();
  }
  read_plane_layout(in, h);
  in.copy(h.unused);
  return h;
}

puz_header_t decode_puz_header(std::span<const std::uint8_t, puz_header_size> b) {
  field_reader in(b);
  puz_header_t h;
  in.copy(h.ID);
  read_picture_window(in, h);
  // From here to name the fields must take 48 bytes in all, or read_plane_layout would not start
  // at offset 64. fpos and the four single bytes use 8 of them.
  in.copy(h.palette);
  h.fpos = in.u32();
  h.manuf = in.s8();
  h.version = in.s8();
  h.encode = in.s8();
  h.format = in.s8();
  in.copy(h.name);
  read_plane_layout(in, h);
  in.copy(h.copyright);
  return h;
}

// Accepts a prefix of any length. Fields beyond its end decode as zero, and an empty prefix gives
// an all-zero header.
gif_header_t gif_header_from(std::span<const std::uint8_t> prefix) {
  return decode_gif_header(zero_padded<gif_header_size>(prefix));
}

pcx_header_t pcx_header_from(std::span<const std::uint8_t> prefix) {
  return decode_pcx_header(zero_padded<pcx_header_size>(prefix));
}

puz_header_t puz_header_from(std::span<const std::uint8_t> prefix) {
  return decode_puz_header(zero_padded<puz_header_size>(prefix));
}

}  // namespace talvek
