// Whether a PE image given to `pcdimage ffs` is a Tallyman driver image, of
// any architecture it is built for.
//
// The mark: the image holds, as data, the GUID of PCD_TOKEN_PROTOCOL (which
// only Tallyman installs) and PCD_DRIVER_FILE_GUID (the name of its own
// firmware file, whose RAW section it reads). Both are passed by address to
// firmware services, so every build keeps their 16 bytes whole in its data,
// whatever the architecture, optimisation or linker.
#include <algorithm>
#include <cstring>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hex.h"
#include "pcd/pcd_protocols.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {
namespace {

struct Machine {
  uint16_t Code;
  const char *Name;
};

// The architectures Tallyman is built for.
constexpr Machine kMachines[] = {{0x014C, "IA-32"},
                                 {0x8664, "x86-64"},
                                 {0xAA64, "AArch64"},
                                 {0x01C2, "ARM Thumb"},
                                 {0x01C4, "ARM Thumb-2"}};

bool Holds(const std::vector<uint8_t> &bytes, const EFI_GUID &guid) {
  const uint8_t *begin = reinterpret_cast<const uint8_t *>(&guid);
  return std::search(bytes.begin(), bytes.end(), begin, begin + sizeof(EFI_GUID)) != bytes.end();
}

}  // namespace

DriverImageFacts InspectDriverImage(const std::vector<uint8_t> &efi) {
  DriverImageFacts facts;
  if (efi.size() < 0x40 || efi[0] != 'M' || efi[1] != 'Z')
    throw formats::Error("not a PE image (no MZ signature)");
  uint32_t pe = formats::LoadLe32(efi, 0x3C);
  if (uint64_t{pe} + 6 > efi.size() || formats::LoadLe32(efi, pe) != 0x00004550)
    throw formats::Error("not a PE image (no PE signature where the DOS header points)");
  facts.Machine = formats::LoadLe16(efi, pe + 4);
  for (const Machine &machine : kMachines)
    if (machine.Code == facts.Machine) facts.MachineName = machine.Name;
  facts.TallymanMark = Holds(efi, PCD_TOKEN_PROTOCOL_GUID) && Holds(efi, PCD_DRIVER_FILE_GUID);
  return facts;
}

void CheckTallymanImage(const std::vector<uint8_t> &efi) {
  DriverImageFacts facts = InspectDriverImage(efi);
  if (facts.MachineName.empty())
    throw formats::Error("PE machine " + formats::Hex(facts.Machine, 4) +
                         " is none Tallyman is built for (IA-32 0x014C, x86-64 0x8664, AArch64 "
                         "0xAA64, ARM 0x01C2/0x01C4); --force packages it anyway");
  if (!facts.TallymanMark)
    throw formats::Error(
        "not a Tallyman image (" + facts.MachineName +
        "): it lacks the PCD_TOKEN_PROTOCOL GUID or PCD_DRIVER_FILE_GUID, both of which every "
        "Tallyman build carries; --force packages it anyway");
}

}  // namespace pcdimage
