// The picture header records: decoding from bytes and reading from files.
#ifndef TALVEK_PICTURE_HEADERS_H
#define TALVEK_PICTURE_HEADERS_H

#include <cstdint>
#include <span>
#include <string>

#include "talvek/run_state.h"

namespace talvek {

// Decode a record from its bytes at file offset 0 (little-endian fields).
gif_header_t decode_gif_header(std::span<const std::uint8_t, gif_header_size> b);
pcx_header_t decode_pcx_header(std::span<const std::uint8_t, pcx_header_size> b);
puz_header_t decode_puz_header(std::span<const std::uint8_t, puz_header_size> b);

// Decode a record from a file's first bytes, however many: zeros stand
// for the bytes that the file does not have.
gif_header_t gif_header_from(std::span<const std::uint8_t> prefix);
pcx_header_t pcx_header_from(std::span<const std::uint8_t> prefix);
puz_header_t puz_header_from(std::span<const std::uint8_t> prefix);

// Each reader overwrites its record with the file's first bytes, zeros where
// the file has none, and gives the file's size. Returns done, cannot_open
// (the record is all zeros) or gone (the file no longer exists).
int get_gif_header(gif_header_t& temp_gif, const std::string& fname, std::int64_t& filesize);
int get_pcx_header(pcx_header_t& temp_pcx, const std::string& fname, std::int64_t& filesize);
int get_puz_header(puz_header_t& temp_puz, const std::string& fname, std::int64_t& filesize);

}  // namespace talvek

#endif
