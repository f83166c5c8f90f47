// The variable store of the platform model, behind GetVariable,
// GetNextVariableName and SetVariable.
#include "platform/variable_store.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "formats/bytes.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr UINT32 kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Names and vendor GUIDs are read byte-wise: a caller may hand them over
// misaligned, which UEFI does not allow and the model reports as misuse.
std::u16string NameOf(const CHAR16 *name) {
  // The length is not bounded, so the name has to end in a zero unit, which is left out of the
  // result.
  std::u16string text;
  for (const uint8_t *at = reinterpret_cast<const uint8_t *>(name);; at += sizeof(CHAR16)) {
    const char16_t unit = char16_t(formats::LoadLe16(at));
    if (unit == 0) return text;
    text.push_back(unit);
  }
}

EFI_GUID GuidOf(const EFI_GUID *guid) {
  return formats::LoadGuid(reinterpret_cast<const uint8_t *>(guid));
}

bool Misaligned(const void *pointer, size_t alignment) {
  return reinterpret_cast<uintptr_t>(pointer) % alignment != 0;
}

// Store order: by name, then by the vendor GUID's bytes.
bool Precedes(const Variable &variable, const std::u16string &name, const EFI_GUID &vendor) {
  // The order is strict: an equal name and GUID yield false, and Put depends on that to stop at an
  // existing entry instead of behind it.
  if (variable.Name != name) return variable.Name < name;
  return std::memcmp(&variable.Vendor, &vendor, sizeof(EFI_GUID)) < 0;
}

// The call carries no This, so it reaches the store of the active platform, even if it was made
// through another instance's table.
EFI_STATUS EFIAPI GetVariableEntry(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes,
                                   UINTN *size, VOID *data) {
  return GuardedService(
      [&](Platform &p) { return p.Variables().GetVariable(name, vendor, attributes, size, data); });
}

EFI_STATUS EFIAPI GetNextVariableNameEntry(UINTN *name_size, CHAR16 *name, EFI_GUID *vendor) {
  return GuardedService(
      [&](Platform &p) { return p.Variables().GetNextVariableName(name_size, name, vendor); });
}

EFI_STATUS EFIAPI SetVariableEntry(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes,
                                   UINTN size, const VOID *data) {
  return GuardedService(
      [&](Platform &p) { return p.Variables().SetVariable(name, vendor, attributes, size, data); });
}

// The members the model does not provide, with their standard positions.
constexpr UnprovidedMember<EFI_RUNTIME_SERVICES> kUnprovidedRuntimeMembers[] = {
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, GetTime, 0),
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, SetTime, 1),
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, GetWakeupTime, 2),
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, SetWakeupTime, 3),
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, SetVirtualAddressMap, 4),
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, ConvertPointer, 5),
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount, 9),
    // Returns nothing and never returns in real firmware; here it returns to
    // the caller, which ignores the status register.
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, ResetSystem, 10),
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, UpdateCapsule, 11),
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities, 12),
    PLATFORM_UNPROVIDED(EFI_RUNTIME_SERVICES, QueryVariableInfo, 13),
};
// With a 24-byte table header and 8-byte pointers, index 9 has to be at offset 24 + 72 = 96. A
// slot added or dropped in the table type would shift the later ones and stop the build here.
static_assert(AtStandardOffsets(kUnprovidedRuntimeMembers),
              "an unprovided runtime-services member moved from its standard offset");

}  // namespace

// The owner is merely remembered, not called, so it may still be under construction itself.
VariableStoreModel::VariableStoreModel(Platform &owner) : owner_(owner) {
  // The list skips positions 6 to 8, which belong to the three variable services assigned below.
  FillUnprovided<EFI_RUNTIME_SERVICES, kUnprovidedRuntimeMembers>(
      &table_, std::make_index_sequence<std::size(kUnprovidedRuntimeMembers)>());
  table_.GetVariable = GetVariableEntry;
  table_.GetNextVariableName = GetNextVariableNameEntry;
  table_.SetVariable = SetVariableEntry;
}

// Stores a variable without the checks SetVariable makes and without recording a call.
void VariableStoreModel::Put(const std::u16string &name, const EFI_GUID &vendor,
                             uint32_t attributes, std::vector<uint8_t> data) {
  // Finds the first entry that does not sort before the key: either the variable itself or the
  // place to insert it. With "A" and "C" stored, "B" stops at "C" and goes in front of it, which
  // keeps the store sorted.
  auto at = std::find_if(variables_.begin(), variables_.end(),
                         [&](const Variable &v) { return !Precedes(v, name, vendor); });
  // An existing variable is overwritten in place, so a name and GUID pair occurs at most once.
  if (at != variables_.end() && at->Name == name && formats::GuidEqual(at->Vendor, vendor)) {
    at->Attributes = attributes;
    at->Data = std::move(data);
    return;
  }
  variables_.insert(at, Variable{name, vendor, attributes, std::move(data)});
}

// The pointer leads into the store itself, so a later Put or Erase can leave it dangling.
const Variable *VariableStoreModel::Find(const std::u16string &name, const EFI_GUID &vendor) const {
  for (const Variable &variable : variables_) {
    if (variable.Name == name && formats::GuidEqual(variable.Vendor, vendor)) return &variable;
  }
  return nullptr;
}

bool VariableStoreModel::Erase(const std::u16string &name, const EFI_GUID &vendor) {
  auto at = std::find_if(variables_.begin(), variables_.end(), [&](const Variable &v) {
    return v.Name == name && formats::GuidEqual(v.Vendor, vendor);
  });
  if (at == variables_.end()) return false;
  variables_.erase(at);
  return true;
}

// Returns a copy, which later writes do not change.
std::vector<Variable> VariableStoreModel::All() const { return variables_; }

// This only reports; the service carries on with the call. Names need 2-byte and GUIDs 4-byte
// alignment, so a GUID at an address ending in 2 is reported.
void VariableStoreModel::ReportMisalignment(const char *service, const CHAR16 *name,
                                            const EFI_GUID *vendor) {
  if (Misaligned(name, alignof(CHAR16)) || Misaligned(vendor, alignof(UINT32))) {
    owner_.ReportMisuse(std::string(service) + " with a misaligned variable name or vendor GUID");
  }
}

EFI_STATUS VariableStoreModel::GetVariable(const CHAR16 *name, const EFI_GUID *vendor,
                                           UINT32 *attributes, UINTN *size, void *data) {
  // Recording comes before the injected failure, so calls made to fail show up in the call list
  // too. A call above TPL_NOTIFY is reported as misuse but still served.
  owner_.EnterService("GetVariable", TPL_NOTIFY);
  EFI_STATUS status;
  if (owner_.Boot().ShouldFail("GetVariable", &status)) return status;
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  ReportMisalignment("GetVariable", name, vendor);
  const Variable *variable = Find(NameOf(name), GuidOf(vendor));
  if (variable == nullptr) return EFI_NOT_FOUND;
  // A caller may ask for the size with *size 0 and null data. For a 4-byte variable that does not
  // fit, so it gets EFI_BUFFER_TOO_SMALL and 4; null data is an error only when the size would
  // have been enough.
  const bool fits = *size >= variable->Data.size();
  if (fits && data == nullptr) return EFI_INVALID_PARAMETER;
  // The size probe answers with the attributes too.
  if (attributes != nullptr) *attributes = variable->Attributes;
  if (!fits) {
    *size = variable->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(data, variable->Data.data(), variable->Data.size());
  *size = variable->Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStoreModel::GetNextVariableName(UINTN *name_size, CHAR16 *name,
                                                   EFI_GUID *vendor) {
  owner_.EnterService("GetNextVariableName", TPL_NOTIFY);
  EFI_STATUS status;
  if (owner_.Boot().ShouldFail("GetNextVariableName", &status)) return status;
  if (name_size == nullptr || name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  // The previous name must end within the buffer the caller describes.
  const UINTN capacity = *name_size / sizeof(CHAR16);
  UINTN length = 0;
  while (length < capacity && name[length] != 0) ++length;
  // No terminator was found within the buffer. Four units without a zero in an 8-byte buffer end
  // up here, and so does a buffer size of 0.
  if (length == capacity) return EFI_INVALID_PARAMETER;
  std::u16string previous;
  for (UINTN i = 0; i < length; ++i) previous.push_back(char16_t(name[i]));

  // An empty name starts the walk at the first variable in store order, and the vendor passed in
  // is then ignored.
  auto next = variables_.begin();
  if (!previous.empty()) {
    auto current = std::find_if(variables_.begin(), variables_.end(), [&](const Variable &v) {
      return v.Name == previous && formats::GuidEqual(v.Vendor, *vendor);
    });
    // The previous pair must still exist, so erasing it between two calls breaks off the walk with
    // this status rather than EFI_NOT_FOUND, which marks the regular end.
    if (current == variables_.end()) return EFI_INVALID_PARAMETER;
    next = current + 1;
  }
  if (next == variables_.end()) return EFI_NOT_FOUND;

  // The size is in bytes and includes the terminator: "Boot" needs (4 + 1) * 2 = 10. If the buffer
  // is too small, name and vendor stay as they were, so the caller can repeat the step with a
  // larger one.
  const UINTN needed = (next->Name.size() + 1) * sizeof(CHAR16);
  if (*name_size < needed) {
    *name_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < next->Name.size(); ++i) name[i] = CHAR16(next->Name[i]);
  name[next->Name.size()] = 0;
  *vendor = next->Vendor;
  *name_size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStoreModel::SetVariable(const CHAR16 *name, const EFI_GUID *vendor,
                                           UINT32 attributes, UINTN size, const void *data) {
  owner_.EnterService("SetVariable", TPL_NOTIFY);
  EFI_STATUS status;
  if (owner_.Boot().ShouldFail("SetVariable", &status)) return status;
  if (name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  ReportMisalignment("SetVariable", name, vendor);
  const std::u16string key = NameOf(name);
  const EFI_GUID guid = GuidOf(vendor);
  // An empty name is what starts a walk in GetNextVariableName, so a variable called that could
  // not be stepped past.
  if (key.empty()) return EFI_INVALID_PARAMETER;
  if (size != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  // Authenticated, append and hardware-error writes are not offered here.
  if ((attributes & ~kKnownAttributes) != 0) return EFI_UNSUPPORTED;
  // Zero attributes are let through because they ask for deletion, which is handled below.
  if (attributes != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const Variable *existing = Find(key, guid);
  // Attributes cannot change on an existing variable. This also refuses a deletion by size 0 whose
  // nonzero attributes differ from the stored ones.
  if (existing != nullptr && attributes != 0 && attributes != existing->Attributes) {
    return EFI_INVALID_PARAMETER;
  }
  // Either a size of 0 or attributes of 0 deletes, so SetVariable never stores an empty variable.
  // After Erase, existing must not be used any more.
  if (size == 0 || attributes == 0) {
    if (existing == nullptr) return EFI_NOT_FOUND;
    Erase(key, guid);
    return EFI_SUCCESS;
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  // The data is copied, so the caller may reuse its buffer as soon as the call returns.
  Put(key, guid, attributes, std::vector<uint8_t>(bytes, bytes + size));
  return EFI_SUCCESS;
}

}  // namespace platform
