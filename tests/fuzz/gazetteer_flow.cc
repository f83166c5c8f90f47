// Gazetteer's whole flow on hostile tables and a firmware that may fail or
// misanswer one call. Input: a fault selector (service, which call, what it
// answers: an error, a warning or success without a result), then the table
// as the SMBIOS walk target takes it. Whatever happens, the driver returns
// success (or the lookup's error), frees every buffer it took, reports no
// misuse, adds each structure at most once in the flow's order, passes only
// whole structures that lie in the table, and never writes the table.
#include <cstring>
#include <vector>

#include "formats/hob_list.h"
#include "platform/hii_database.h"
#include "platform/platform.h"
#include "platform/smbios_database.h"
#include "runtime/entry_frame.h"
#include "runtime/uefi/smbios.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/smbios_input.h"

namespace {

const char *const kServices[] = {"AllocatePool",    "LocateProtocol", "HiiNewPackageList",
                                 "HiiGetLanguages", "HiiNewString",   "HiiSetString",
                                 "SmbiosAdd"};
const EFI_STATUS kAnswers[] = {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EFI_WARN_BUFFER_TOO_SMALL,
                               EFI_SUCCESS};

struct Fault {
  bool Armed = false;
  platform::FaultPlan Plan;
};

Fault ReadFault(fuzz::Input &input) {
  Fault fault;
  const uint8_t service = input.U8();
  const uint8_t nth = input.U8();
  const uint8_t answer = input.U8();
  if (service >= sizeof(kServices) / sizeof(kServices[0])) return fault;
  fault.Armed = true;
  fault.Plan.Service = kServices[service];
  fault.Plan.Nth = 1 + nth % 12;
  fault.Plan.Status = kAnswers[answer % (sizeof(kAnswers) / sizeof(kAnswers[0]))];
  return fault;
}

// 4, 19, 0, 1 in that order, each at most once.
void CheckOrder(const std::vector<uint8_t> &types) {
  const uint8_t order[] = {4, 19, 0, 1};
  size_t next = 0;
  for (uint8_t type : types) {
    while (next < 4 && order[next] != type) ++next;
    FUZZ_CHECK(next < 4, "type out of order or repeated");
    ++next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input input(data, size);
  const Fault fault = ReadFault(input);
  fuzz_smbios::Placement placement = fuzz_smbios::Place(input);
  if (!placement.Placed) return 0;

  platform::Platform plat;
  platform::SmbiosDatabaseModel smbios(plat);
  platform::HiiDatabaseModel hii(plat);
  smbios.Install();
  hii.Install();
  formats::HobListBuilder hobs;
  hobs.AddGuidHob(SMBIOS_TABLE_GUID, placement.HobData());
  plat.PublishHobList(hobs);
  EFI_HANDLE image = plat.Boot().NewHandle();
  const size_t blocks_before = plat.Boot().OutstandingBlocks();
  if (fault.Armed) plat.Boot().AddFault(fault.Plan);
  plat.Activate();
  const EFI_STATUS status = DriverEntry(image, plat.SystemTable());

  const bool lookup_fault = fault.Armed && fault.Plan.Service == std::string("LocateProtocol");
  FUZZ_CHECK(status == EFI_SUCCESS ||
             (lookup_fault && (status == fault.Plan.Status || status == EFI_NOT_FOUND)));
  FUZZ_CHECK(plat.Boot().OutstandingBlocks() == blocks_before, "a buffer was not freed");
  FUZZ_CHECK(plat.Misuse().empty(), plat.Misuse().empty() ? "" : plat.Misuse().front());
  CheckOrder(smbios.Types());
  const uint8_t *table = placement.Table;
  for (const platform::SmbiosDatabaseModel::Record &record : smbios.Records()) {
    const uint8_t *source = static_cast<const uint8_t *>(record.Source);
    const UINTN length = SmbiosStructureLength(static_cast<const SMBIOS_STRUCTURE *>(record.Source),
                                               placement.Limit);
    FUZZ_CHECK(source >= table && length != 0 && source + length <= table + placement.Bytes.size());
    FUZZ_CHECK(record.Bytes.size() == length);
  }
  placement.CheckUnchanged();
  return 0;
}
