// Makes the sample pictures: small GIF and PCX files that image viewers
// open, and PUZ files with a filled header, in the directory given.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Low byte first, and bits above the sixteenth are dropped: 320 goes out as 0x40 0x01.
void put16(bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  out.push_back(static_cast<std::uint8_t>((value >> 8U) & 0xFFU));
}

// A picture's pixel: rings around the centre, in `colours` shades.
unsigned pixel(unsigned x, unsigned y, unsigned w, unsigned h, unsigned colours) {
  // The casts come before the subtraction so that a point left of or above the centre gives a
  // negative distance instead of wrapping. Corner (0, 0) of a 320x200 picture in 256 colours:
  // (160² + 100²) / 16 = 2225, modulo 256 = 177.
  const int dx = static_cast<int>(x) - static_cast<int>(w / 2);
  const int dy = static_cast<int>(y) - static_cast<int>(h / 2);
  return static_cast<unsigned>(dx * dx + dy * dy) / 16U % colours;
}

// Spreads i = 0..n-1 evenly over 0..255, then shifts by turn, wrapping at 256: shade(15, 16, 40)
// is 295 & 0xFF = 39. An n of 1 divides by 1, not by zero.
std::uint8_t shade(unsigned i, unsigned n, unsigned turn) {
  return static_cast<std::uint8_t>((i * 255U / (n > 1 ? n - 1 : 1) + turn) & 0xFFU);
}

// LZW codes packed least significant bit first into sub-blocks.
class code_writer {
 public:
  void put(unsigned code, unsigned size) {
    // Fewer than 8 bits are left over from the previous call, so a 9-bit code brings the
    // accumulator to at most 16. The code must have no bits above size, or they would run into the
    // next one.
    acc_ |= code << fill_;
    fill_ += size;
    while (fill_ >= 8) {
      data_.push_back(static_cast<std::uint8_t>(acc_ & 0xFFU));
      acc_ >>= 8U;
      fill_ -= 8;
    }
  }
  // Call once, after the last code: the leftover bits are flushed but not reset. A sub-block's
  // length is one byte, so 600 bytes of data become blocks of 255, 255 and 90, and the zero length
  // ends the chain.
  void finish(bytes& out) {
    if (fill_ > 0) {
      data_.push_back(static_cast<std::uint8_t>(acc_ & 0xFFU));
    }
    for (std::size_t i = 0; i < data_.size(); i += 255) {
      const std::size_t n = data_.size() - i < 255 ? data_.size() - i : 255;
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), data_.begin() + static_cast<long>(i),
                 data_.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
  }

 private:
  bytes data_;
  unsigned acc_ = 0;
  unsigned fill_ = 0;
};

// A GIF with a global colour table of 2^bits entries. The image data is
// LZW of literal codes only, with a clear code before the table would
// grow, which every decoder reads.
bytes make_gif(unsigned w, unsigned h, unsigned bits) {
  bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put16(out, w);
  put16(out, h);
  // The top bit announces the global colour table; bits - 1 stands both as colour resolution and
  // as table size, so 8 bits give 0xF7.
  out.push_back(static_cast<std::uint8_t>(0x80U | ((bits - 1) << 4U) | (bits - 1)));
  out.push_back(0);
  out.push_back(0);
  const unsigned colours = 1U << bits;
  for (unsigned i = 0; i < colours; ++i) {
    out.push_back(shade(i, colours, 0));
    out.push_back(shade(i, colours, 85));
    out.push_back(shade(colours - 1 - i, colours, 0));
  }
  out.push_back(0x2C);
  put16(out, 0);
  put16(out, 0);
  put16(out, w);
  put16(out, h);
  out.push_back(0);
  // GIF allows no LZW code size below 2, even for two colours: bits = 1 gives clear code 4, end
  // code 5 and codes 3 bits wide.
  const unsigned min_size = bits < 2 ? 2 : bits;
  const unsigned clear = 1U << min_size;
  const unsigned code_size = min_size + 1;
  out.push_back(static_cast<std::uint8_t>(min_size));
  code_writer codes;
  unsigned run = 0;
  codes.put(clear, code_size);
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      // A decoder adds a table entry for each literal after the first and would widen its codes
      // once the table fills. Clearing after clear - 2 literals keeps code_size constant; with
      // clear = 4 that is after every two pixels.
      if (run == clear - 2) {
        codes.put(clear, code_size);
        run = 0;
      }
      codes.put(pixel(x, y, w, h, colours), code_size);
      ++run;
    }
  }
  codes.put(clear + 1, code_size);
  codes.finish(out);
  out.push_back(0x3B);
  return out;
}

// Run-length encoding of one PCX scan line.
void pcx_encode(bytes& out, const bytes& line) {
  for (std::size_t i = 0; i < line.size();) {
    std::size_t n = 1;
    while (i + n < line.size() && n < 63 && line[i + n] == line[i]) {
      ++n;
    }
    // A byte with both top bits set is read as a count, so a lone value of 0xC0 or more needs a
    // count of 1 before it. The count has six bits, hence the limit of 63: five zeros become 0xC5
    // 0x00.
    if (n > 1 || line[i] >= 0xC0) {
      out.push_back(static_cast<std::uint8_t>(0xC0U | n));
    }
    out.push_back(line[i]);
    i += n;
  }
}

bytes make_pcx(unsigned w, unsigned h, unsigned bpp, unsigned planes, unsigned dpi) {
  // PCX lines take an even number of bytes: 200 pixels at 1 bit need 25, so bpl is 26.
  const unsigned bpl = ((w * bpp + 15) / 16) * 2;
  bytes out = {10, 5, 1, static_cast<std::uint8_t>(bpp)};
  put16(out, 0);
  put16(out, 0);
  // The window's corners are inclusive, so w and h must be at least 1.
  put16(out, w - 1);
  put16(out, h - 1);
  put16(out, dpi);
  put16(out, dpi);
  for (unsigned i = 0; i < 16; ++i) {
    out.push_back(shade(i, 16, 0));
    out.push_back(shade(15 - i, 16, 40));
    out.push_back(shade(i, 16, 128));
  }
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(planes));
  put16(out, bpl);
  put16(out, 1);
  out.resize(128, 0);
  // At 8 bits each plane has its own 256 values; otherwise the planes together form one index, so
  // 1 bit in 4 planes gives 16 colours.
  const unsigned colours = bpp == 8 ? 256 : 1U << (bpp * planes);
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned plane = 0; plane < planes; ++plane) {
      bytes line(bpl, 0);
      for (unsigned x = 0; x < w; ++x) {
        const unsigned value = pixel(bpp == 8 ? x + plane * 7 : x, y, w, h, colours);
        if (bpp == 8) {
          line[x] = static_cast<std::uint8_t>(value);
        } else if ((value >> plane) & 1U) {
          // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. One bit per pixel
          // and plane is right for bpp 1, the only depth besides 8 that main asks for.
          line[x / 8] = static_cast<std::uint8_t>(line[x / 8] | (0x80U >> (x % 8)));
        }
      }
      pcx_encode(out, line);
    }
  }
  // The 256-colour palette follows the pixel data, marked by the byte 12. It must stay last,
  // because readers look for it 769 bytes before the end.
  if (bpp == 8 && planes == 1) {
    out.push_back(12);
    for (unsigned i = 0; i < 256; ++i) {
      out.push_back(shade(i, 256, 0));
      out.push_back(shade(i, 256, 64));
      out.push_back(shade(255 - i, 256, 0));
    }
  }
  return out;
}

bytes make_puz(unsigned w, unsigned h, unsigned bpp, unsigned planes, unsigned hres, unsigned vres,
               const std::string& title) {
  bytes out = {'P', 'U', 'Z', static_cast<std::uint8_t>(bpp)};
  put16(out, 0);
  put16(out, 0);
  put16(out, w - 1);
  put16(out, h - 1);
  put16(out, hres);
  put16(out, vres);
  for (unsigned i = 0; i < 16; ++i) {
    out.push_back(static_cast<std::uint8_t>(i * 17));
  }
  // Two halves, low one first, of the 32-bit fpos: 128, where the pixel data starts.
  put16(out, 128);
  put16(out, 0);
  out.insert(out.end(), {1, 1, 0, 0});
  out.insert(out.end(), title.begin(), title.end());
  // The title begins at byte 40 and its field is 24 bytes: a shorter one is padded with zeros, a
  // longer one cut.
  out.resize(64, 0);
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(planes));
  put16(out, (w * bpp + 7) / 8);
  out.resize(128, 0);
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < (w * bpp + 7) / 8; ++x) {
      out.push_back(static_cast<std::uint8_t>(pixel(x, y, w, h, 256)));
    }
  }
  return out;
}

bool write_file(const std::filesystem::path& path, const bytes& data) {
  // A failed open leaves the stream in a failed state, so the write does nothing and the result is
  // false. The directory must already exist.
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_samples DIRECTORY\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::vector<std::pair<std::string, bytes>> samples = {
      {"SUNSET.GIF", make_gif(320, 200, 8)},
      {"logo.gif", make_gif(64, 48, 4)},
      {"Tiny.Gif", make_gif(8, 8, 1)},
      {"SCAN.PCX", make_pcx(200, 100, 1, 1, 300)},
      {"ega.pcx", make_pcx(320, 200, 1, 4, 75)},
      {"Palette.PCX", make_pcx(128, 96, 8, 1, 72)},
      {"photo.pcx", make_pcx(96, 64, 8, 3, 150)},
      {"MAZE.PUZ", make_puz(320, 200, 4, 1, 640, 400, "Maze")},
      {"cube.puz", make_puz(64, 64, 1, 1, 96, 96, "Cube")},
  };
  for (const auto& [name, data] : samples) {
    if (!write_file(dir / name, data)) {
      std::fprintf(stderr, "make_samples: cannot write %s\n", (dir / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
