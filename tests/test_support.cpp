/*
 * Puts picture fixtures on disk for a test and builds the exact text that the program's output is
 * compared with. Every file goes out through the byte form of write_file; the text form and the
 * numbered sets end there. The fixture builders lay out a header in memory and patch its 16-bit
 * fields through put16. The output texts nest, full_banner around short_banner and report_summary
 * around screen_summary, so a change to an inner piece reaches both. run_main passes arguments to
 * talvek::main within the calling process.
 */
#include "test_support.h"

// The platform-free helpers of the suite: files, fixtures and the texts
// the program writes. Starting the program is each platform's own.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "talvek/driver.h"

namespace talvek_test {

namespace fs = std::filesystem;

scoped_temp_dir::~scoped_temp_dir() {
  // The error_code overload keeps a failed removal from throwing: an exception leaving a
  // destructor would end the whole test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const bytes& data) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Catches a failed open too, since the stream stays in its failed state through the write.
  if (!file) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void write_file(const fs::path& path, const std::string& text) {
  write_file(path, bytes(text.begin(), text.end()));
}

std::vector<std::string> write_numbered_files(const fs::path& dir, int count,
                                              const char* name_format,
                                              const std::function<bytes(int)>& content_of) {
  std::vector<std::string> names;
  // count must not be negative: the cast would turn it into a huge size and reserve would throw.
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    char name[256];
    // name_format must take exactly one int; a name over 255 characters is cut.
    std::snprintf(name, sizeof name, name_format, i);
    write_file(dir / name, content_of(i));
    names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> write_numbered_files(const fs::path& dir, int count,
                                              const char* name_format, const bytes& content) {
  // Capturing by reference is enough, as the lambda is done with before this call returns.
  return write_numbered_files(dir, count, name_format, [&content](int) { return content; });
}

void write_mixed_pictures(const fs::path& dir, int gifs, int pcxs) {
  // The width carries the whole index, packed its low 8 bits: file 300 gets width 300 and packed
  // 44.
  write_numbered_files(dir, gifs, "g%04d.gif", [](int i) {
    return gif_bytes(static_cast<std::uint16_t>(i), 7, static_cast<std::uint8_t>(i));
  });
  // Planes run from 0 to 8 and repeat, while hres keeps the files apart: file 10 gets 1 plane and
  // hres 10.
  write_numbered_files(dir, pcxs, "P%04d.PCX", [](int i) {
    return pcx_bytes(1, static_cast<std::int8_t>(i % 9), static_cast<std::uint16_t>(i), 3);
  });
  write_numbered_files(dir, 40, "gone%02d.gif", gif_bytes(1, 1, 0));
  write_numbered_files(dir, 20, "swapped%02d.pcx", pcx_bytes(8, 1, 5, 5));
  write_file(dir / "empty.gif", bytes{});
  write_file(dir / "short.gif", std::string("GIF8"));
}

#ifndef _WIN32
int lowest_free_descriptor() {
  int fd = 0;
  // F_GETFD fails on a number that is not open, so with 0, 1 and 2 open the result is 3. It holds
  // until something opens or closes a descriptor.
  while (fcntl(fd, F_GETFD) != -1) {
    ++fd;
  }
  return fd;
}
#endif

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

namespace {

// Low byte first: 639 (0x027F) is stored as 7F 02. at() throws if the field would pass the end of
// out.
void put16(bytes& out, std::size_t at, std::uint16_t value) {
  out.at(at) = static_cast<std::uint8_t>(value & 0xFFU);
  out.at(at + 1) = static_cast<std::uint8_t>(value >> 8U);
}

bytes plane_bytes(const char* id, std::int8_t bpp, std::int8_t nplanes, std::uint16_t hres,
                  std::uint16_t vres) {
  // 200 bytes in all: a zeroed header of 128, then 72 filler bytes that are not zero.
  bytes out(200, 0x55);
  std::fill(out.begin(), out.begin() + 128, 0);
  // Stops at the terminator, so an id cannot contain a zero byte. Three characters fill offsets 0
  // to 2, just short of bpp at 3.
  for (std::size_t i = 0; id[i] != '\0'; ++i) {
    out.at(i) = static_cast<std::uint8_t>(id[i]);
  }
  out.at(3) = static_cast<std::uint8_t>(bpp);
  put16(out, 8, 639);  // the window is not what is listed
  put16(out, 10, 479);
  put16(out, 12, hres);
  put16(out, 14, vres);
  out.at(65) = static_cast<std::uint8_t>(nplanes);
  return out;
}

}  // namespace

bytes gif_bytes(std::uint16_t width, std::uint16_t height, std::uint8_t packed) {
  // Header, background and aspect bytes, then a one-pixel image.
  bytes out = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, packed, 0, 0, 0x2C, 0,
               0,   0,   0,   1,   0,   1,   0, 0, 2, 2, 0x4C,   1, 0, 0x3B};
  // Fills the zeros left after the six signature bytes; the picture is 29 bytes long whatever the
  // arguments.
  put16(out, 6, width);
  put16(out, 8, height);
  return out;
}

bytes pcx_bytes(std::int8_t bpp, std::int8_t nplanes, std::uint16_t hres, std::uint16_t vres) {
  return plane_bytes("\x0A\x05\x01", bpp, nplanes, hres, vres);
}

bytes puz_bytes(std::int8_t bpp, std::int8_t nplanes, std::uint16_t hres, std::uint16_t vres) {
  return plane_bytes("PUZ", bpp, nplanes, hres, vres);
}

std::string short_banner() {
  return report_start +
         "1.0  -  5-11-91"
         "\n         Free to copy and share; provided as is, without warranty."
         "\n         Questions: Lamplight Exchange BBS, (208) 555-0137"
         "\n";
}

std::string full_banner() {
  return short_banner() +
         "\n         Filename               Resolution              Size       "
         "\n        -----------------------------------------------------------"
         "\n";
}

std::string line(const std::string& name, unsigned h, unsigned v, unsigned c, long long size) {
  return "         " + name + "\t\t" + std::to_string(h) + "x" + std::to_string(v) + "x" +
         std::to_string(c) + "\t\t" + std::to_string(size) + " \n";
}

// Ends without a newline so that report_summary can continue the same line.
std::string screen_summary(int gif, int pcx, int puz) {
  return "\n\n\tFiles processed: Gif= " + std::to_string(gif) + ", Pcx= " + std::to_string(pcx) +
         ", Puz= " + std::to_string(puz);
}

std::string report_summary(int gif, int pcx, int puz, const std::string& report) {
  return screen_summary(gif, pcx, puz) + ",  Report File = " + report;
}

void rows_not_run::add(const std::string& row, const std::string& why) {
  ++count_;
  // The separator goes in only once there is text: rows a and b give "a: x; b: y". The whole text
  // is recorded each time because a repeated property key replaces the earlier value.
  text_ += (text_.empty() ? "" : "; ") + row + ": " + why;
  std::cout << "Row not run: " << row << ": " << why << '\n';
  ::testing::Test::RecordProperty("rows_not_run", text_);
}

int run_main(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into this function's own copy of the strings, which is writable and must not
  // be resized before main returns.
  std::transform(args.begin(), args.end(), std::back_inserter(argv),
                 [](std::string& arg) { return arg.data(); });
  // The closing null is left out of the count: two arguments give argc 2 and three pointers.
  argv.push_back(nullptr);
  return talvek::main(static_cast<int>(args.size()), argv.data());
}

}  // namespace talvek_test
