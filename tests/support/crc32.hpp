// CRC-32 (zlib's polynomial), bit by bit: the tests' own reckoning of the
// checksums the publish journal writes.
#pragma once

#include <cstdint>
#include <string_view>

namespace xl::testing {

inline std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) {
    c ^= static_cast<unsigned char>(b);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

}  // namespace xl::testing
