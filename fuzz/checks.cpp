/*
 * Compares the talvek header decoders, name order, file list and report-type parser with small
 * models written out here, which recompute the expected result from the raw bytes. The three
 * public checks at the end turn the input into bytes, names or text and pass it to the helpers.
 * The first failure comes back as a message, and an empty string means that the property held. No
 * state outlives a call: the list check builds its own run_state each time.
 */
#include "checks.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "talvek/driver.h"
#include "talvek/file_list.h"
#include "talvek/picture_headers.h"
#include "talvek/picture_scan.h"

namespace talvek_fuzz {

namespace {

using talvek::name_compare;

bool colour_count_is_valid(std::uint16_t colours) {
  return colours == 0 || (colours & (colours - 1U)) == 0;  // 0, 1 or a power of two
}

// The file's byte at offset i, or 0 past its end.
struct file_bytes {
  const std::uint8_t* data;
  std::size_t size;
  [[nodiscard]] unsigned at(std::size_t i) const { return i < size ? data[i] : 0U; }
  // Low byte first: bytes 0x40 0x01 give 320, and 0xFF 0xFF give -1. When i is the last byte of
  // the input, the high byte counts as 0.
  [[nodiscard]] std::int16_t s16(std::size_t i) const {
    return static_cast<std::int16_t>(at(i) | (at(i + 1) << 8U));
  }
  [[nodiscard]] std::int8_t s8(std::size_t i) const { return static_cast<std::int8_t>(at(i)); }
};

template <typename Header>
std::string check_planes(const char* kind, const Header& h, const file_bytes& file) {
  if (h.hres != file.s16(12) || h.vres != file.s16(14) || h.bpp != file.s8(3) ||
      h.nplanes != file.s8(65)) {
    return std::string(kind) + ": fields not at their offsets";
  }
  const std::uint16_t colours = talvek::plane_colours(h.bpp, h.nplanes);
  const int exponent = h.bpp * h.nplanes;
  // Both factors are signed bytes, so the product can be zero, negative or far above 16; the range
  // tests come first so that the shift stays defined. 1 bit by 4 planes gives 16 colours, while 8
  // by 3 gives exponent 24 and so 0, as 2^16 and above do not fit the 16-bit count.
  const unsigned expected = exponent <= 0 ? 1U : exponent >= 16 ? 0U : 1U << exponent;
  if (!colour_count_is_valid(colours) || colours != expected) {
    return std::string(kind) + ": colour count " + std::to_string(colours);
  }
  return {};
}

// Splits at NUL bytes.
std::vector<std::string> names_of(const std::uint8_t* data, std::size_t size) {
  // Starts with one empty name, so the result is never empty and callers may take names[0].
  // Adjacent or trailing NUL bytes give empty names, which are kept.
  std::vector<std::string> names(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      names.emplace_back();
    } else {
      names.back() += static_cast<char>(data[i]);
    }
  }
  return names;
}

int sign(int v) { return (v > 0) - (v < 0); }

// The rule itself: fold a-z to A-Z, compare bytes unsigned, shorter first.
int model_compare(std::string_view a, std::string_view b) {
  // The direction of the fold matters for the bytes between 'Z' and 'a': '_' (95) sorts after "a"
  // folded to 'A' (65), but would sort before it if folded to lower case.
  std::string fa(a);
  std::string fb(b);
  for (std::string* s : {&fa, &fb}) {
    std::transform(s->begin(), s->end(), s->begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  }
  return sign(fa.compare(fb));  // char_traits<char> compares as unsigned char
}

std::string check_order_of(const std::string& a, const std::string& b, const std::string& c) {
  if (name_compare(a, a) != 0) {
    return "not irreflexive";
  }
  if (sign(name_compare(a, b)) != -sign(name_compare(b, a))) {
    return "not antisymmetric";
  }
  if (sign(name_compare(a, b)) != model_compare(a, b)) {
    return "differs from the upper-casing rule";
  }
  const int ab = sign(name_compare(a, b));
  const int bc = sign(name_compare(b, c));
  const int ac = sign(name_compare(a, c));
  // Only two steps in the same direction determine the third comparison; with a < b and b > c, any
  // result for a and c is allowed.
  if (ab == bc && ab != 0 && ac != ab) {
    return "not transitive";
  }
  if (ab == 0 && bc == 0 && ac != 0) {
    return "equivalence not transitive";
  }
  return {};
}

std::string check_list(const std::vector<std::string>& names) {
  talvek::run_state rs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    talvek::file_node_t* node = talvek::make_node(rs, names[i]);
    // The size serves as an insertion number, so that the walk below can tell equal names apart
    // and see that they kept their order.
    node->filesize = static_cast<std::int64_t>(i);
    talvek::insert_node(rs, node);
  }
  std::set<const talvek::file_node_t*> seen;
  const talvek::file_node_t* prior = nullptr;
  for (const talvek::file_node_t* n = rs.start_node; n != nullptr; n = n->next) {
    // Also ends the walk if the next links form a cycle.
    if (!seen.insert(n).second) {
      return "a node twice";
    }
    if (n->prior != prior) {
      return "prior and next disagree";
    }
    if (prior != nullptr) {
      const int order = name_compare(prior->filename(), n->filename());
      if (order > 0) {
        return "names decrease";
      }
      if (order == 0 && prior->filesize > n->filesize) {
        return "equal names out of insertion order";
      }
    }
    prior = n;
  }
  // The walk leaves prior at the last node reached, which must be the list's tail.
  if (seen.size() != names.size() || rs.last_node != prior) {
    return "nodes lost or tail wrong";
  }
  return {};
}

// A plain model of the report-type rule: 10^16 is a multiple of 65536, so
// only the last 16 digits count.
int model_report_type(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) {
    return 0;
  }
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  // Only one sign is skipped, so "+-5" has no digits here and gives 0.
  const std::size_t end = text.find_first_not_of("0123456789", i);
  std::string digits = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
  // Sixteen digits also fit in 64 bits, so strtoull cannot saturate on a long input.
  if (digits.size() > 16) {
    digits = digits.substr(digits.size() - 16);
  }
  const unsigned long long value = digits.empty() ? 0 : std::strtoull(digits.c_str(), nullptr, 10);
  const unsigned long long mod = value % 65536U;
  // The outer remainder turns 65536 back into 0, for "-0" or "-65536". "-1" gives 65535, which the
  // casts make -1; "40000" becomes -25536.
  const unsigned long long result = negative ? (65536U - mod) % 65536U : mod;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(result));
}

}  // namespace

std::string check_headers(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> prefix(data, size);
  const file_bytes file{data, size};
  const talvek::gif_header_t gif = talvek::gif_header_from(prefix);
  if (gif.hres != file.s16(6) || gif.vres != file.s16(8) || gif.pixel != file.at(10)) {
    return "gif: fields not at their offsets";
  }
  const std::uint16_t gif_colours = talvek::gif_colours(gif);
  // Tighter than the shared test, which also accepts 0 and 1: a GIF count must be a power of two
  // from 2 to 256.
  if (!colour_count_is_valid(gif_colours) || gif_colours < 2 || gif_colours > 256) {
    return "gif: colour count " + std::to_string(gif_colours);
  }
  std::string failure = check_planes("pcx", talvek::pcx_header_from(prefix), file);
  if (failure.empty()) {
    failure = check_planes("puz", talvek::puz_header_from(prefix), file);
  }
  return failure;
}

std::string check_name_order(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names = names_of(data, size);
  if (names.size() > 256) {
    // Bounds the work of one input, and comes before the references below are taken, since
    // shrinking the vector destroys names.
    names.resize(256);
  }
  const std::string& a = names[0];
  // With fewer than three names the last one is repeated, so even an empty input exercises the
  // comparison, on equal names.
  const std::string& b = names.size() > 1 ? names[1] : a;
  const std::string& c = names.size() > 2 ? names[2] : b;
  // All six orders, so that each name takes each role in the one-way tests of check_order_of.
  for (const auto& [x, y, z] : {std::tie(a, b, c), std::tie(b, c, a), std::tie(c, a, b),
                                std::tie(a, c, b), std::tie(b, a, c), std::tie(c, b, a)}) {
    std::string failure = check_order_of(x, y, z);
    if (!failure.empty()) {
      return failure;
    }
  }
  return check_list(names);
}

std::string check_report_type(const std::uint8_t* data, std::size_t size) {
  // The parser takes a C string and sees nothing after the first NUL, so the model gets the same
  // cut text.
  const auto* end = std::find(data, data + size, 0);
  const std::string text(data, end);
  const int parsed = talvek::parse_report_type(text.c_str());
  const int expected = model_report_type(text);
  if (parsed != expected) {
    return "parsed " + std::to_string(parsed) + ", model " + std::to_string(expected);
  }
  return {};
}

}  // namespace talvek_fuzz
