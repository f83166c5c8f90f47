// A platform with an SMBIOS database, the HII services and a legacy table
// named by the SMBIOS GUID HOB, on which Gazetteer runs either from its host
// build (DriverEntry linked into the test) or from its .efi image of the
// process's own width, loaded by the PE loader.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/error.h"
#include "formats/file.h"
#include "platform/hii_database.h"
#include "platform/pe_loader.h"
#include "platform/placed_smbios_table.h"
#include "platform/platform.h"
#include "platform/smbios_database.h"
#include "runtime/entry_frame.h"
#include "runtime/uefi/smbios.h"

namespace gazetteer_test {

enum class Runner { Host, Image };

inline std::string RunnerName(const testing::TestParamInfo<Runner> &info) {
  return info.param == Runner::Host ? "Host" : "Image";
}

inline std::string GazetteerImagePath() {
  return std::string(EFI_IMAGE_DIR) +
         (sizeof(void *) == 8 ? "/GazetteerX64.efi" : "/GazetteerIa32.efi");
}

// The BIOS version prefix of the build that runs in this process.
inline std::u16string ExpectedBiosPrefix() {
  return sizeof(void *) == 8 ? u"TROX(X64.UEFI)Beta: " : u"TROX(IA32.UEFI)Beta: ";
}

inline std::u16string Widen(const std::string &text) {
  return std::u16string(text.begin(), text.end());
}

// The usual table: types 0, 1, 4 and 19 with all strings present.
inline formats::SmbiosTableBuilder StandardTable() {
  formats::SmbiosTableBuilder table;
  table.AddBiosInformation(0x0000, "Board Vendor", "2.17.1", "03/04/2021")
      .AddSystemInformation(0x0001, "Maker Ltd", "Workstation", "Rev A")
      .AddProcessorInformation(0x0004, "CPU 0", "Chips", "Fast Core 3000")
      .AddMemoryArrayMappedAddress(0x0013, 0, 0x3FFFFF, 0x0010)
      .AddEndOfTable(0x007F);
  return table;
}

struct GazetteerPlatform {
  platform::Platform Plat;
  platform::SmbiosDatabaseModel Smbios{Plat};
  platform::HiiDatabaseModel Hii{Plat};
  std::unique_ptr<platform::PlacedSmbiosTable> Table;
  platform::LoadedPeImage Image;
  size_t BlocksBefore = 0;

  // Installs the protocols named; the HII ones through `hii`.
  void Install(bool smbios = true, platform::HiiProtocolSelection hii = {}) {
    if (smbios) Smbios.Install();
    Hii.Install(hii);
  }
  void PlaceTable(const formats::SmbiosTableBuilder &builder,
                  const formats::SmbiosEntryPointOptions &options = {}) {
    Table = std::make_unique<platform::PlacedSmbiosTable>(builder, options);
    PublishHob(Table->HobData());
  }
  void PublishHob(const std::vector<uint8_t> &data) {
    formats::HobListBuilder hobs;
    hobs.AddRawHob(EFI_HOB_TYPE_HANDOFF, 56).AddGuidHob(SMBIOS_TABLE_GUID, data);
    Plat.PublishHobList(hobs);
  }
  // Loads (for the image runner) then runs the driver; `arm` runs right before
  // the entry, after anything the loader did, to set fault plans.
  EFI_STATUS Run(
      Runner runner, const std::function<void()> &arm = [] {}) {
    EFI_HANDLE image_handle = nullptr;
    if (runner == Runner::Image) {
      try {
        Image = platform::LoadPeImage(Plat, formats::ReadFile(GazetteerImagePath()), nullptr);
      } catch (const formats::Error &e) {
        ADD_FAILURE() << e.what();
        return EFI_LOAD_ERROR;
      }
    } else {
      image_handle = Plat.Boot().NewHandle();
    }
    Plat.ClearCalls();
    arm();
    BlocksBefore = Plat.Boot().OutstandingBlocks();
    if (runner == Runner::Image) return platform::StartPeImage(Plat, Image);
    Plat.Activate();
    return DriverEntry(image_handle, Plat.SystemTable());
  }
  size_t CallsOf(const std::string &service) const {
    size_t count = 0;
    for (const auto &call : Plat.Calls()) count += call.Service == service;
    return count;
  }
  // Texts created by NewString, in order.
  std::vector<std::u16string> NewStrings() const {
    std::vector<std::u16string> texts;
    for (const auto &call : Hii.StringCalls()) {
      if (call.Member == "NewString" && call.Status == EFI_SUCCESS) texts.push_back(call.Text);
    }
    return texts;
  }
};

}  // namespace gazetteer_test
