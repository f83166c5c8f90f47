// Shared helpers of the pcdimage tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/error.h"
#include "pcd/image_format.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage_test {

inline pcdimage::ImagePair MustBuild(const nlohmann::json &desc) {
  try {
    return pcdimage::BuildImages(desc);
  } catch (const formats::Error &e) {
    ADD_FAILURE() << e.what();
    return {};
  }
}

// The builder's message for a description it refuses.
inline std::string BuildError(const nlohmann::json &desc) {
  try {
    pcdimage::BuildImages(desc);
    ADD_FAILURE() << "built: " << desc.dump();
    return "";
  } catch (const formats::Error &e) {
    return e.what();
  }
}

// A description with one space and the given tokens; each token gets the
// space and, unless it says otherwise, the DXE phase.
inline nlohmann::json OneSpace(nlohmann::json tokens,
                               nlohmann::json images = nlohmann::json::object()) {
  for (auto &token : tokens) {
    if (!token.contains("space")) token["space"] = "gSp";
    if (!token.contains("phase")) token["phase"] = "DXE";
  }
  nlohmann::json desc = {{"spaces",
                          {{{"name", "gSp"}, {"guid", "11111111-2222-3333-4444-555555555555"}}}},
                         {"tokens", tokens}};
  if (!images.empty()) desc["images"] = images;
  return desc;
}

// Raw images of shapes no builder writes but the format allows: heads,
// lists and names shared by many tokens.
class RawImage {
 public:
  RawImage() : bytes_(PCD_HEADER_SIZE, 0) {
    formats::StoreGuid(bytes_, HDR_SIGNATURE, PCD_IMAGE_SIGNATURE_GUID);
  }

  // Appends `size` zero bytes at a 4-byte boundary; their offset.
  uint32_t Append(size_t size) {
    bytes_.resize((bytes_.size() + 3) / 4 * 4);
    uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.resize(bytes_.size() + size, 0);
    return at;
  }
  std::vector<uint8_t> &Bytes() { return bytes_; }

  std::vector<uint8_t> Finish(uint32_t tokens, uint32_t guid_count = 1, uint32_t zero_fill = 0) {
    bytes_.resize((bytes_.size() + 7) / 8 * 8);
    formats::StoreLe32(bytes_, HDR_IMAGE_LENGTH, static_cast<uint32_t>(bytes_.size()));
    formats::StoreLe32(bytes_, HDR_ZERO_FILL_LENGTH, zero_fill);
    formats::StoreLe16(bytes_, HDR_TOKEN_COUNT, static_cast<uint16_t>(tokens));
    formats::StoreLe16(bytes_, HDR_SPACE_GUID_COUNT, static_cast<uint16_t>(guid_count));
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Points the header's token table at Table, and the map, the GUID table and
// the string pool, which such an image leaves empty, there too: an empty
// table may lie anywhere.
inline void PointTablesAt(std::vector<uint8_t> &bytes, uint32_t table) {
  formats::StoreLe32(bytes, HDR_TOKEN_TABLE_OFFSET, table);
  formats::StoreLe32(bytes, HDR_EXTERNAL_MAP_OFFSET, table);
  formats::StoreLe32(bytes, HDR_SPACE_GUID_TABLE_OFFSET, table);
  formats::StoreLe32(bytes, HDR_STRING_POOL_OFFSET, table);
}

// `tokens` SKU tokens of 255 one-byte elements, each with its own head over
// one shared SkuIdList, each head's data one byte further on: 255 elements a
// token from 12 bytes a token.
inline std::vector<uint8_t> UnsharedHeadsOverOneList(uint32_t tokens) {
  RawImage raw;
  uint32_t table = raw.Append(4 * tokens);
  uint32_t heads = raw.Append(SKU_HEAD_SIZE * tokens);
  uint32_t list = raw.Append(256);
  uint32_t data = raw.Append(tokens + 255);
  std::vector<uint8_t> &bytes = raw.Bytes();
  PointTablesAt(bytes, table);
  formats::StoreLe32(bytes, HDR_SIZE_TABLE_OFFSET, table);
  bytes[list] = 255;
  for (uint32_t i = 0; i < 255; ++i) bytes[list + 1 + i] = static_cast<uint8_t>(i);
  for (uint32_t t = 0; t < tokens; ++t) {
    uint32_t head = heads + SKU_HEAD_SIZE * t;
    formats::StoreLe32(bytes, head + SKU_HEAD_DATA_START_OFFSET, data + t);
    formats::StoreLe32(bytes, head + SKU_HEAD_SKU_LIST_OFFSET, list);
    formats::StoreLe32(bytes, table + 4 * t, TOKEN_KIND_SKU | TOKEN_WIDTH_8 | head);
  }
  return raw.Finish(tokens, 0);
}

// Whether `document` matches docs/schemas/<schema>.schema.json, checked by
// Debian's python3-jsonschema; the violations, with their paths, when not.
inline ::testing::AssertionResult MatchesSchema(const nlohmann::json &document,
                                                const std::string &schema) {
  char path[] = "/tmp/pcdimage_schema_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return ::testing::AssertionFailure() << "no temporary file";
  close(fd);
  std::ofstream(path) << document.dump();
  std::string command = std::string("/usr/bin/python3 ") + JSON_VALIDATOR + " " + JSON_SCHEMA_DIR +
                        "/" + schema + ".schema.json " + path + " 2>&1";
  std::string output;
  FILE *pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t got;
  while (pipe != nullptr && (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, got);
  int status = pipe != nullptr ? pclose(pipe) : -1;
  std::remove(path);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << schema << ": " << output;
}

}  // namespace pcdimage_test
