/*
 * Splits a raw SMBIOS table into structures. Each record is a formatted area of Length bytes
 * followed by NUL-terminated strings and one more NUL, so its full size is known only after its
 * strings have been scanned. The table walk uses that size to find the next record.
 */
#include "formats/smbios_structures.h"

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hex.h"
#include "runtime/uefi/smbios.h"

namespace formats {

SmbiosStructureView DecodeSmbiosStructure(const uint8_t *record, size_t size) {
  if (size < SMBIOS_HEADER_SIZE) throw Error("a structure header runs past the end of the table");
  SmbiosStructureView view;
  view.Type = record[SMBIOS_TYPE_OFFSET];
  view.Length = record[SMBIOS_LENGTH_OFFSET];
  view.Handle = LoadLe16(record + SMBIOS_HANDLE_OFFSET);
  const std::string what = "structure of type " + std::to_string(view.Type);
  if (view.Length < SMBIOS_HEADER_SIZE)
    throw Error(what + " has Length " + std::to_string(view.Length) + " (below the 4-byte header)");
  size_t cursor = view.Length;
  // Even a structure without strings needs two NULs after its formatted area.
  if (cursor + 2 > size) throw Error(what + " runs past the end of the table");
  if (record[cursor] == 0 && record[cursor + 1] == 0) {
    view.Size = cursor + 2;
    return view;
  }
  for (;;) {
    const size_t start = cursor;
    while (cursor < size && record[cursor] != 0) ++cursor;
    // The byte after a string's NUL is read next, so it must exist too. With Length 4 and strings
    // "AB" and "C", the NULs lie at 6 and 8, the closing one at 9, and Size is 10.
    if (cursor + 1 >= size)
      throw Error("the strings of a " + what +
                  " run past the end of the table (no closing double NUL)");
    view.Strings.emplace_back(reinterpret_cast<const char *>(record + start), cursor - start);
    ++cursor;
    if (record[cursor] == 0) {
      view.Size = cursor + 1;
      return view;
    }
  }
}

std::vector<SmbiosStructureView> DecodeSmbiosStructures(const uint8_t *table, size_t size) {
  std::vector<SmbiosStructureView> structures;
  size_t offset = 0;
  while (offset < size) {
    try {
      structures.push_back(DecodeSmbiosStructure(table + offset, size - offset));
    } catch (const Error &e) {
      throw Within("at table offset " + Hex(offset), e);
    }
    // Size is at least 6 (header and two NULs), so the walk always advances.
    offset += structures.back().Size;
    if (structures.back().Type == SMBIOS_TYPE_END_OF_TABLE) return structures;
  }
  throw Error("the table has no End-of-Table (type 127) structure");
}

}  // namespace formats
