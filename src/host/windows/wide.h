// Host layer on Windows, wide names: the system names files and arguments
// in UTF-16, the program in UTF-8.
#ifndef TALVEK_HOST_WINDOWS_WIDE_H
#define TALVEK_HOST_WINDOWS_WIDE_H

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "talvek/host_text.h"

namespace talvek {

constexpr bool is_high_surrogate(char32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends one code point (not a surrogate) in UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
  const auto byte = [](char32_t bits) {
    return static_cast<char>(static_cast<unsigned char>(bits));
  };
  if (c < 0x80) {
    out += byte(c);
  } else if (c < 0x800) {
    out += byte(0xC0 | (c >> 6U));
    out += byte(0x80 | (c & 0x3FU));
  } else if (c < 0x10000) {
    out += byte(0xE0 | (c >> 12U));
    out += byte(0x80 | ((c >> 6U) & 0x3FU));
    out += byte(0x80 | (c & 0x3FU));
  } else {
    out += byte(0xF0 | (c >> 18U));
    out += byte(0x80 | ((c >> 12U) & 0x3FU));
    out += byte(0x80 | ((c >> 6U) & 0x3FU));
    out += byte(0x80 | (c & 0x3FU));
  }
}

// UTF-16 as the system gives it, which may hold a surrogate without its
// pair: that one becomes '?', as the listing shows any byte that is no
// character.
inline std::string to_utf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t unit = wide[i];
    if (is_high_surrogate(unit) && i + 1 < wide.size() && is_low_surrogate(wide[i + 1])) {
      const char32_t low = wide[++i];
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10U) + (low - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      out += '?';
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// The character at text[i], a byte that starts none as '?'; moves i past
// it.
inline char32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
  const utf8_character c = decode_utf8(text, i);
  i += c.length;
  return c.code_point == no_character ? U'?' : c.code_point;
}

// Writes one code point in UTF-16 to out, which has room for two units;
// gives the number of units written.
inline std::size_t encode_utf16(char32_t c, wchar_t* out) noexcept {
  if (c < 0x10000) {
    out[0] = static_cast<wchar_t>(c);
    return 1;
  }
  out[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10U));
  out[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FFU));
  return 2;
}

// The UTF-16 of UTF-8 text; the inverse of to_utf8 for every name without
// an unpaired surrogate.
inline std::wstring to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    wchar_t units[2];
    out.append(units, encode_utf16(next_code_point(text, i), units));
  }
  return out;
}

// The command line as the system gave it, kept by the process entry: an
// argument is opened by its own characters, even one that UTF-8 cannot
// hold (an unpaired surrogate, shown as '?').
struct command_line {
  char** narrow = nullptr;
  wchar_t** wide = nullptr;
  int count = 0;
};
inline command_line wide_arguments;

// The wide form of text: the system's own when text is one of the
// arguments the process entry kept, else its conversion.
inline std::wstring wide_form_of(const char* text) {
  for (int i = 0; i < wide_arguments.count; ++i) {
    if (wide_arguments.narrow[i] == text) {
      return wide_arguments.wide[i];
    }
  }
  return to_wide(text);
}

// Windows names hold no separator; under Wine a Unix name may, and
// opening it would reach a file in a subdirectory (a\b.gif as a/b.gif).
inline bool names_an_entry_here(std::wstring_view name) {
  return name.find_first_of(L"\\/") == std::wstring_view::npos;
}

// The full path of a name in the current directory, in the form that the
// system takes as it is: under it NUL.PCX or con.gif is a file of that
// name, not a device, and a name may end in a dot or a space.
inline std::wstring path_in_current_directory(std::wstring_view name) {
  std::wstring directory(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    if (size == 0) {
      return std::wstring(name);  // no directory to tell: the name as it is
    }
    if (size < directory.size()) {
      directory.resize(size);
      break;
    }
    directory.resize(size);
  }
  std::wstring path;
  if (directory.starts_with(L"\\\\?\\") || directory.starts_with(L"\\\\.\\")) {
    path = directory;
  } else if (directory.starts_with(L"\\\\")) {
    path = L"\\\\?\\UNC\\" + directory.substr(2);
  } else {
    path = L"\\\\?\\" + directory;
  }
  if (!path.ends_with(L'\\')) {
    path += L'\\';
  }
  path += name;
  return path;
}

}  // namespace talvek

#endif
