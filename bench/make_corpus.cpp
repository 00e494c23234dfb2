// Makes a seeded benchmark corpus: count picture files (about half GIF,
// 40 % PCX, 10 % PUZ) in mixed letter case with short and long names, some
// equal but for case, plus a fifth as many names that match no pattern.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Stores value low byte first: 1039 (0x040F) becomes 0x0F, then 0x04. Bits above the sixteenth are
// dropped, and at + 1 must lie inside out.
void put16(bytes& out, std::size_t at, std::uint64_t value) {
  out[at] = static_cast<std::uint8_t>(value & 0xFFU);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8U);
}

// One name in 50 is 40 to 99 characters long, the others 5 to 12. The alphabet has no dot, so a
// name is never hidden and its dots come from the extension added later.
std::string random_name(std::mt19937_64& rng) {
  static const std::string letters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(letters.size()) - 1);
  const bool long_name = rng() % 50 == 0;
  const int length =
      long_name ? 40 + static_cast<int>(rng() % 60) : 5 + static_cast<int>(rng() % 8);
  std::string name;
  for (int i = 0; i < length; ++i) {
    name += letters[static_cast<std::size_t>(pick(rng))];
  }
  return name;
}

char flip_case(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  return c;
}

// A quarter of the results are all upper case (.GIF), a quarter have a capital first letter
// (.Gif), and half stay as given. ext must be a dot followed by lower-case letters, since both
// changes assume that.
std::string with_case(std::string ext, std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0:
      std::transform(ext.begin(), ext.end(), ext.begin(), flip_case);  // all upper
      break;
    case 1:
      ext[1] = static_cast<char>(ext[1] - 32);
      break;
    default:
      break;
  }
  return ext;
}

bytes picture(int kind, std::mt19937_64& rng) {
  // Sizes run from 200 to 2999 bytes, so the fixed offsets written below, up to 65, are in range.
  bytes out(200 + rng() % 2800);
  std::generate(out.begin(), out.end(), [&rng] { return static_cast<std::uint8_t>(rng()); });
  if (kind == 0) {
    const char id[] = "GIF89a";
    for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id[i]);
    put16(out, 6, 16 + rng() % 1024);
    put16(out, 8, 16 + rng() % 768);
  } else {
    out[0] = kind == 1 ? 10 : 'P';
    // Times the 1 to 4 stored at offset 65, this gives 1 to 4, or 8, 16, 24 and 32, so products
    // too large for a 16-bit colour count occur too.
    out[3] = static_cast<std::uint8_t>(rng() % 2 ? 8 : 1);
    put16(out, 12, 72 + rng() % 300);
    put16(out, 14, 72 + rng() % 300);
    out[65] = static_cast<std::uint8_t>(1 + rng() % 4);
  }
  return out;
}

bool write_file(const std::string& path, const bytes& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as failure. The close comes first in the return, so the descriptor is
  // released even then.
  const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: make_corpus DIRECTORY COUNT [SEED]\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  // The factor 1.2 adds the fifth of non-matching files, at one 4096-byte block per file: 1000000
  // pictures give about 4.9 GB.
  std::fprintf(stderr, "make_corpus: %ld pictures in %s, about %.1f GB of disk blocks\n", count,
               dir.c_str(), static_cast<double>(count) * 1.2 * 4096 / 1e9);
  const char* const extensions[] = {".gif", ".pcx", ".puz"};
  const char* const others[] = {".txt", ".jpg", ".png", ".gif.bak", ".pcxx"};
  std::vector<std::string> made;
  for (long i = 0; i < count; ++i) {
    const auto roll = rng() % 10;
    const int kind = roll < 5 ? 0 : roll < 9 ? 1 : 2;
    std::string name;
    if (!made.empty() && rng() % 100 == 0) {
      name = made[rng() % made.size()];  // equal but for case
      std::transform(name.begin(), name.end(), name.begin(), flip_case);
    } else {
      name = random_name(rng);
    }
    name += with_case(extensions[kind], rng);
    // Cuts the four-character extension, so a reused stem can take a new one. The cap bounds the
    // memory for large counts.
    if (made.size() < 100000) made.push_back(name.substr(0, name.size() - 4));
    if (!write_file(std::string(dir).append("/").append(name), picture(kind, rng))) {
      std::perror(name.c_str());
      return 1;
    }
  }
  for (long i = 0; i < count / 5; ++i) {
    const std::string name = random_name(rng) + others[rng() % 5];
    if (!write_file(std::string(dir).append("/").append(name), bytes(100, 0))) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}
