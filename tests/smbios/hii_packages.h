// Length-prefixed HII packages for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/bytes.h"

namespace gazetteer_test {

// A string package for `language` whose blocks are `blocks` (SIBT_END added).
inline std::vector<uint8_t> StringPackage(const std::string &language, std::vector<uint8_t> blocks,
                                          bool end = true) {
  std::vector<uint8_t> p(46, 0);
  p.insert(p.end(), language.begin(), language.end());
  p.push_back(0);
  uint32_t header = uint32_t(p.size());
  p.insert(p.end(), blocks.begin(), blocks.end());
  if (end) p.push_back(0x00);
  uint32_t length = uint32_t(p.size());
  formats::StoreLe24(p, 0, length);
  p[3] = 0x04;
  formats::StoreLe32(p, 4, header);
  formats::StoreLe32(p, 8, header);
  p[44] = 1;
  return p;
}

// A UCS-2 string block of type 0x14.
inline std::vector<uint8_t> Ucs2Block(const std::u16string &text) {
  std::vector<uint8_t> b{0x14};
  for (char16_t c : text) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// A package of `type` with `content` bytes after its header.
inline std::vector<uint8_t> Package(uint8_t type, size_t content) {
  std::vector<uint8_t> p(4 + content, 0x5A);
  formats::StoreLe24(p, 0, uint32_t(p.size()));
  p[3] = type;
  return p;
}

// The package behind its 4-byte length prefix.
inline std::vector<uint8_t> Prefixed(const std::vector<uint8_t> &package) {
  std::vector<uint8_t> bytes(4, 0);
  formats::StoreLe32(bytes, 0, uint32_t(package.size() + 4));
  bytes.insert(bytes.end(), package.begin(), package.end());
  return bytes;
}

// A package list: header, packages, end package.
inline std::vector<uint8_t> PackageList(const std::vector<std::vector<uint8_t>> &packages,
                                        bool end = true) {
  std::vector<uint8_t> list(20, 0x11);
  for (const auto &p : packages) list.insert(list.end(), p.begin(), p.end());
  if (end) list.insert(list.end(), {0x04, 0x00, 0x00, 0xDF});
  formats::StoreLe32(list, 16, uint32_t(list.size()));
  return list;
}

}  // namespace gazetteer_test
