/*
 * Builds a firmware file from sections and takes one apart again, with the same layout and
 * checksum rules on both sides. BuildFfsFile lays the sections behind a zeroed header and fills
 * the header in last, because the size and both checksums depend on the finished bytes.
 * ParseFfsFile checks size, header sum, data sum and state in that order, and then ParseSections
 * walks the body.
 */
#include "formats/ffs.h"

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hex.h"

namespace formats {
namespace {

// Largest value a 3-byte size field holds. In a section header the parser reads this same value as
// the mark of an extended size and refuses it.
constexpr size_t kMaxThreeByteSize = 0xFFFFFF;
constexpr uint8_t kFinishedFileState =
    EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// The header sum that the header checksum cancels: State and the file
// checksum are not covered.
uint8_t HeaderSum(const uint8_t *header) {
  // The cast keeps the result modulo 256, so going below zero is harmless: a full sum of 0x05 with
  // State 0x07 and a file checksum of 0 gives 0xFE.
  return static_cast<uint8_t>(Sum8(header, FFS_FILE_HEADER_SIZE) -
                              header[FFS_FILE_DATA_CHECKSUM_OFFSET] -
                              header[FFS_FILE_STATE_OFFSET]);
}

size_t AlignUp(size_t value, size_t alignment) {
  // 25 aligned to 4 is 28 / 4 * 4 = 28, and 28 stays 28.
  return (value + alignment - 1) / alignment * alignment;
}

// The sections behind the header; up to three bytes of padding may follow the
// last one.
std::vector<FfsSection> ParseSections(const uint8_t *file, size_t size) {
  std::vector<FfsSection> sections;
  // Offsets count from the start of the file, not of the body. Comparing the aligned offset ends
  // the walk on trailing padding: at offset 0x2D of a 0x2E-byte file the next boundary is 0x30, so
  // the last byte is left alone. A file that is just a header yields no sections.
  for (size_t offset = FFS_FILE_HEADER_SIZE; AlignUp(offset, FFS_SECTION_ALIGNMENT) < size;) {
    offset = AlignUp(offset, FFS_SECTION_ALIGNMENT);
    if (size - offset < FFS_SECTION_HEADER_SIZE) {
      throw Error("truncated section header at offset " + Hex(offset));
    }
    const size_t section_size = LoadLe24(file + offset + FFS_SECTION_SIZE_OFFSET);
    if (section_size == kMaxThreeByteSize) {
      throw Error("section at offset " + Hex(offset) + " uses an extended size, not supported");
    }
    // A smaller size would make the contents length below wrap around, and a size of 0 would keep
    // the loop at the same offset forever.
    if (section_size < FFS_SECTION_HEADER_SIZE) {
      throw Error("section at offset " + Hex(offset) + " has size " + Hex(section_size) +
                  ", smaller than its header");
    }
    if (section_size > size - offset) {
      throw Error("section at offset " + Hex(offset) + " of size " + Hex(section_size) +
                  " runs past the end of the " + Hex(size) + "-byte file");
    }
    const uint8_t *contents = file + offset + FFS_SECTION_HEADER_SIZE;
    sections.push_back(FfsSection{file[offset + FFS_SECTION_TYPE_OFFSET],
                                  std::vector<uint8_t>(contents, contents + section_size -
                                                                     FFS_SECTION_HEADER_SIZE)});
    offset += section_size;
  }
  return sections;
}

}  // namespace

std::vector<uint8_t> BuildFfsFile(const EFI_GUID &name, uint8_t file_type,
                                  const std::vector<FfsSection> &sections, bool data_checksum) {
  std::vector<uint8_t> file(FFS_FILE_HEADER_SIZE, 0);
  for (const FfsSection &section : sections) {
    // The size field counts the header and data but not the padding in front of the next section.
    const size_t section_size = FFS_SECTION_HEADER_SIZE + section.Data.size();
    if (section_size > kMaxThreeByteSize) throw Error("section too large for a 3-byte size");
    // Padding goes in front of a section, so the file ends with the last section's data and gets
    // no padding after it.
    file.resize(AlignUp(file.size(), FFS_SECTION_ALIGNMENT), 0);
    uint8_t header[FFS_SECTION_HEADER_SIZE];
    StoreLe24(header + FFS_SECTION_SIZE_OFFSET, static_cast<uint32_t>(section_size));
    header[FFS_SECTION_TYPE_OFFSET] = section.Type;
    file.insert(file.end(), header, header + FFS_SECTION_HEADER_SIZE);
    file.insert(file.end(), section.Data.begin(), section.Data.end());
  }
  if (file.size() > kMaxThreeByteSize) throw Error("file too large for a 3-byte size");

  // Taken after the last insert, since growing the vector may move its buffer.
  uint8_t *header = file.data();
  StoreGuid(header + FFS_FILE_NAME_OFFSET, name);
  header[FFS_FILE_TYPE_OFFSET] = file_type;
  header[FFS_FILE_ATTRIBUTES_OFFSET] = data_checksum ? FFS_ATTRIB_CHECKSUM : 0;
  StoreLe24(header + FFS_FILE_SIZE_OFFSET, static_cast<uint32_t>(file.size()));
  // Name, type, attributes and size must be in place by now. The checksum byte itself is still 0
  // and so adds nothing to the sum: a HeaderSum of 0x3C stores 0xC4, and 0 stores 0x100 cut to 0.
  header[FFS_FILE_HEADER_CHECKSUM_OFFSET] = static_cast<uint8_t>(0x100 - HeaderSum(header));
  header[FFS_FILE_DATA_CHECKSUM_OFFSET] =
      data_checksum ? Checksum8(header + FFS_FILE_HEADER_SIZE, file.size() - FFS_FILE_HEADER_SIZE)
                    : FFS_FIXED_CHECKSUM;
  header[FFS_FILE_STATE_OFFSET] = kFinishedFileState;
  return file;
}

std::vector<uint8_t> UserInterfaceSectionData(const std::string &name) {
  std::vector<uint8_t> data;
  // Widens each byte to one 16-bit unit, which reads the name as Latin-1 rather than UTF-8. "Ab"
  // becomes 41 00 62 00 and then the 00 00 terminator.
  for (unsigned char c : name) {
    data.push_back(c);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

FfsFile ParseFfsFile(const std::vector<uint8_t> &bytes) {
  if (bytes.size() < FFS_FILE_HEADER_SIZE) {
    throw Error("FFS file of " + std::to_string(bytes.size()) +
                " bytes is shorter than its header");
  }
  const uint8_t *header = bytes.data();
  const size_t size = LoadLe24(header + FFS_FILE_SIZE_OFFSET);
  // The match is exact, so the caller must pass one file without bytes after it. It also lets the
  // later reads use `size` as the buffer's length.
  if (size != bytes.size()) {
    throw Error("FFS file size field " + Hex(size) + " does not match its " + Hex(bytes.size()) +
                " bytes");
  }
  // The stored checksum is part of this sum, so an intact header comes to 0.
  if (HeaderSum(header) != 0) {
    throw Error("FFS header checksum is wrong (header sums to " + Hex(HeaderSum(header)) + ")");
  }
  const uint8_t attributes = header[FFS_FILE_ATTRIBUTES_OFFSET];
  const uint8_t file_checksum = header[FFS_FILE_DATA_CHECKSUM_OFFSET];
  if ((attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    // Data and stored checksum cancel when intact: data summing to 0xF0 needs a checksum of 0x10,
    // and 0x100 is cut to 0.
    const uint8_t sum = static_cast<uint8_t>(
        Sum8(header + FFS_FILE_HEADER_SIZE, size - FFS_FILE_HEADER_SIZE) + file_checksum);
    if (sum != 0) throw Error("FFS data checksum is wrong (data sums to " + Hex(sum) + ")");
  } else if (file_checksum != FFS_FIXED_CHECKSUM) {
    throw Error("FFS file without a data checksum has " + Hex(file_checksum) +
                " instead of the fixed 0xAA");
  }
  const uint8_t state = header[FFS_FILE_STATE_OFFSET];
  // Compared as a whole byte, so a file with a further state bit set is refused as well.
  if (state != kFinishedFileState) {
    throw Error("FFS file state " + Hex(state) + " is not a finished file (0x7)");
  }
  FfsFile parsed;
  parsed.Name = LoadGuid(header + FFS_FILE_NAME_OFFSET);
  parsed.Type = header[FFS_FILE_TYPE_OFFSET];
  parsed.Attributes = attributes;
  parsed.State = state;
  parsed.Sections = ParseSections(header, size);
  return parsed;
}

}  // namespace formats
