// The SMBIOS walk on hostile tables. The input's first four bytes choose one
// more type to look for and the entry point's Structure Table Length (the
// table's size, 0, or a shorter length); the rest is the structure table,
// placed right below an inaccessible page. Every search, measurement and
// string lookup must stay within the bound the walk derives, and every answer
// must lie inside it.
#include <cstring>

#include "formats/smbios_table_builder.h"
#include "smbios/structure_access.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/smbios_input.h"

namespace {

const uint8_t *At(UINTN address) { return reinterpret_cast<const uint8_t *>(address); }

// A string result is the shared empty string or lies in the string-set, NUL
// included; number 0 is always the set's closing NUL.
void CheckString(const SMBIOS_STRUCTURE *structure, UINTN size, UINT8 number, UINTN limit) {
  const CHAR8 *text = SmbiosGetString(structure, number, limit);
  FUZZ_CHECK(text != nullptr);
  const uint8_t *start = reinterpret_cast<const uint8_t *>(structure);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text);
  if (number == 0) FUZZ_CHECK(bytes == start + size - 1);
  if (bytes < start || bytes >= start + size) {
    FUZZ_CHECK(*text == '\0');  // the empty string kept apart from the table
    return;
  }
  FUZZ_CHECK(bytes >= start + start[1]);
  FUZZ_CHECK(std::memchr(bytes, 0, start + size - bytes) != nullptr);
}

void CheckStructure(const fuzz_smbios::Placement &placement, const SMBIOS_STRUCTURE *structure,
                    uint8_t type) {
  UINTN limit = placement.Limit;
  const uint8_t *start = reinterpret_cast<const uint8_t *>(structure);
  FUZZ_CHECK(start >= placement.Table && start < At(limit));
  FUZZ_CHECK(start[0] == type);
  UINTN size = SmbiosStructureLength(structure, limit);
  FUZZ_CHECK(size >= start[1] + 2u && start + size <= At(limit));
  FUZZ_CHECK(start[size - 1] == 0 && start[size - 2] == 0);
  // The numbers in the fields Gazetteer reads, and the ones around the edges.
  for (UINTN field : {UINTN(0x04), UINTN(0x05), UINTN(0x10)}) {
    CheckString(structure, size, SmbiosStringField(structure, field), limit);
  }
  for (UINT8 number : {0, 1, 2, 255}) CheckString(structure, size, number, limit);
  for (UINTN offset : {UINTN(0x05), UINTN(0x10), UINTN(0xFF)}) {
    FUZZ_CHECK(SmbiosStringField(structure, offset) == (offset < start[1] ? start[offset] : 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t extra_type = input.U8();
  fuzz_smbios::Placement placement = fuzz_smbios::Place(input);
  if (!placement.Placed) return 0;
  const void *entry_point = placement.EntryPoint;
  for (uint8_t type : {uint8_t(0), uint8_t(1), uint8_t(4), uint8_t(19), uint8_t(127), extra_type}) {
    for (UINTN occurrence = 0; occurrence < 4; ++occurrence) {
      const SMBIOS_STRUCTURE *structure = SmbiosFindStructure(entry_point, type, occurrence);
      if (structure == nullptr) {
        // Once an occurrence is missing, every later one is too.
        FUZZ_CHECK(SmbiosFindStructure(entry_point, type, occurrence + 1) == nullptr);
        break;
      }
      CheckStructure(placement, structure, type);
    }
  }
  placement.CheckUnchanged();
  return 0;
}
