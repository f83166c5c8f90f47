// UEFI variable store of the platform model (GetVariable / SetVariable
// semantics of the UEFI standard), with per-call fault injection through the
// boot-services fault plans ("GetVariable", "SetVariable").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/uefi/system_table.h"

namespace platform {

class Platform;

struct Variable {
  std::u16string Name;
  EFI_GUID Vendor;
  uint32_t Attributes;
  std::vector<uint8_t> Data;
};

class VariableStoreModel {
 public:
  explicit VariableStoreModel(Platform &owner);
  EFI_RUNTIME_SERVICES *Table() { return &table_; }

  // Direct access for tests and tools (no fault injection, no call record).
  void Put(const std::u16string &name, const EFI_GUID &vendor, uint32_t attributes,
           std::vector<uint8_t> data);
  const Variable *Find(const std::u16string &name, const EFI_GUID &vendor) const;
  bool Erase(const std::u16string &name, const EFI_GUID &vendor);
  std::vector<Variable> All() const;  // in name order

  // Typed implementations behind the EFIAPI table entries.
  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes,
                         UINTN *size, void *data);
  EFI_STATUS GetNextVariableName(UINTN *name_size, CHAR16 *name, EFI_GUID *vendor);
  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes, UINTN size,
                         const void *data);

 private:
  Platform &owner_;
  void ReportMisalignment(const char *service, const CHAR16 *name, const EFI_GUID *vendor);
  EFI_RUNTIME_SERVICES table_{};
  std::vector<Variable> variables_;
};

}  // namespace platform
