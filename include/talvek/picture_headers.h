// The picture header records and their decoding from a file's first bytes.
#ifndef TALVEK_PICTURE_HEADERS_H
#define TALVEK_PICTURE_HEADERS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace talvek {

struct gif_header_t {
  std::array<char, 6> ID{};
  std::int16_t hres = 0;
  std::int16_t vres = 0;
  std::uint8_t pixel = 0;
};
constexpr std::size_t gif_header_size = 11;

struct triplet_t {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct pcx_header_t {
  std::int8_t manuf = 0;
  std::int8_t version = 0;
  std::int8_t encode = 0;
  std::int8_t bpp = 0;
  std::int16_t x1 = 0;
  std::int16_t y1 = 0;
  std::int16_t x2 = 0;
  std::int16_t y2 = 0;
  std::int16_t hres = 0;
  std::int16_t vres = 0;
  std::array<triplet_t, 16> triple{};
  std::int8_t vmode = 0;
  std::int8_t nplanes = 0;
  std::int16_t bpl = 0;
  std::array<std::uint8_t, 60> unused{};
};
constexpr std::size_t pcx_header_size = 128;

struct puz_header_t {
  std::array<char, 3> ID{};
  std::int8_t bpp = 0;
  std::int16_t x1 = 0;
  std::int16_t y1 = 0;
  std::int16_t x2 = 0;
  std::int16_t y2 = 0;
  std::int16_t hres = 0;
  std::int16_t vres = 0;
  std::array<std::uint8_t, 16> palette{};
  std::uint32_t fpos = 0;
  std::int8_t manuf = 0;
  std::int8_t version = 0;
  std::int8_t encode = 0;
  std::int8_t format = 0;
  std::array<char, 24> name{};
  std::int8_t vmode = 0;
  std::int8_t nplanes = 0;
  std::int16_t bpl = 0;
  std::array<char, 60> copyright{};
};
constexpr std::size_t puz_header_size = 128;

// The largest record: a buffer this size holds the header of any kind.
constexpr std::size_t max_header_size = 128;

// Decode a record from its bytes at file offset 0 (little-endian fields).
gif_header_t decode_gif_header(std::span<const std::uint8_t, gif_header_size> b);
pcx_header_t decode_pcx_header(std::span<const std::uint8_t, pcx_header_size> b);
puz_header_t decode_puz_header(std::span<const std::uint8_t, puz_header_size> b);

// Decode a record from a file's first bytes, however many: zeros stand
// for the bytes that the file does not have.
gif_header_t gif_header_from(std::span<const std::uint8_t> prefix);
pcx_header_t pcx_header_from(std::span<const std::uint8_t> prefix);
puz_header_t puz_header_from(std::span<const std::uint8_t> prefix);

}  // namespace talvek

#endif
