/*
 * Loads a file in 64 KiB chunks, so its size need not be known beforehand; an empty file gives an
 * empty vector.
 */
#include "formats/file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/error.h"

namespace formats {

std::vector<uint8_t> ReadFile(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw Error("cannot open " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  // Asked before fclose, because the stream and its error flag are gone afterwards.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw Error("cannot read " + path);
  return bytes;
}

}  // namespace formats
