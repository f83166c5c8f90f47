// Every driver's start-up against a firmware that fails one call: a clean run
// of the shipped image records the calls its start-up makes, then each of
// those calls in turn fails with an error, answers a warning without its
// result, and answers success without its result. After each run the status
// is success or an error (never a warning), no misuse was reported, nothing
// leaked (a refused start gives back every block; a successful one keeps no
// more than the clean run did), and each driver's protocols are either all
// installed or none.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/error.h"
#include "formats/ffs.h"
#include "formats/file.h"
#include "formats/hob_list.h"
#include "formats/smbios_table_builder.h"
#include "logbuf/log_buffer_protocol.h"
#include "pcd/pcd_protocols.h"
#include "platform/hii_database.h"
#include "platform/pe_loader.h"
#include "platform/placed_smbios_table.h"
#include "platform/platform.h"
#include "platform/smbios_database.h"
#include "runtime/uefi/hob.h"
#include "runtime/uefi/smbios.h"
#include "tools/pcdimage/pcdimage.h"

namespace {

// Calls whose failure a driver must survive. FreePool is left out (a failed
// release is a leak by definition), and so are the services that return no
// status (TPL, SetMem, CopyMem).
const std::set<std::string> kFallible = {"AllocatePool",    "LocateProtocol",
                                         "HandleProtocol",  "InstallMultipleProtocolInterfaces",
                                         "ReadSection",     "GetVariable",
                                         "SetVariable",     "HiiNewPackageList",
                                         "HiiGetLanguages", "HiiNewString",
                                         "HiiSetString",    "SmbiosAdd"};

// An installation hands the driver nothing it goes on to use, so only its
// error answers are swept.
const std::set<std::string> kNoResult = {"InstallMultipleProtocolInterfaces"};

struct Answer {
  const char *Name;
  EFI_STATUS Status;
};
const Answer kAnswers[] = {{"error", EFI_DEVICE_ERROR},
                           {"warning without result", EFI_WARN_BUFFER_TOO_SMALL},
                           {"success without result", EFI_SUCCESS}};

// A fresh platform with one driver image loaded on it, ready to start.
struct Bench {
  platform::Platform Plat;
  platform::SmbiosDatabaseModel Smbios{Plat};
  platform::HiiDatabaseModel Hii{Plat};
  std::unique_ptr<platform::PlacedSmbiosTable> Table;
  platform::LoadedPeImage Image;
};

struct Driver {
  std::string Name;
  std::string Image;  // file name in the image directory
  // Sets up everything the driver needs before the image is loaded; returns
  // the device handle the image comes from (may be null).
  std::function<EFI_HANDLE(Bench &, const std::vector<uint8_t> &image)> Prepare;
  std::vector<EFI_GUID> Protocols;  // installed by a successful start, all or none
  std::vector<EFI_GUID> Optional;   // installed or not, but never half of them
};

std::vector<uint8_t> ImageBytes(const std::string &name) {
  return formats::ReadFile(std::string(EFI_IMAGE_DIR) + "/" + name);
}

EFI_HANDLE PrepareJotter(Bench &, const std::vector<uint8_t> &) { return nullptr; }

EFI_HANDLE PrepareGazetteer(Bench &b, const std::vector<uint8_t> &) {
  b.Smbios.Install();
  b.Hii.Install();
  formats::SmbiosTableBuilder table;
  table.AddBiosInformation(0, "Vendor", "1.0", "01/01/2025")
      .AddSystemInformation(1, "Maker", "Board", "A")
      .AddProcessorInformation(4, "S0", "Chips", "Core")
      .AddMemoryArrayMappedAddress(19, 0, 0xFFFF, 16)
      .AddEndOfTable(127);
  b.Table = std::make_unique<platform::PlacedSmbiosTable>(table);
  formats::HobListBuilder hobs;
  hobs.AddGuidHob(SMBIOS_TABLE_GUID, b.Table->HobData());
  b.Plat.PublishHobList(hobs);
  return nullptr;
}

EFI_HANDLE PrepareTallyman(Bench &b, const std::vector<uint8_t> &image) {
  static const pcdimage::ImagePair images =
      pcdimage::BuildImagesFromFile(std::string(SOURCE_DIR) + "/samples/platform.json");
  formats::HobListBuilder hobs;
  hobs.AddGuidHob(PCD_DATABASE_HOB_GUID, pcdimage::RunTimeImage(images.Pei));
  b.Plat.PublishHobList(hobs);
  return b.Plat.AddFirmwareVolume(
      {formats::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER,
                             {{EFI_SECTION_PE32, image}, {EFI_SECTION_RAW, images.Dxe}})});
}

// The drivers a process of this width can host.
std::vector<Driver> Drivers() {
  const bool wide = sizeof(void *) == 8;
  std::vector<Driver> drivers;
  if (wide)
    drivers.push_back({"Jotter", "JotterX64.efi", PrepareJotter, {LOG_BUFFER_PROTOCOL_GUID}, {}});
  drivers.push_back(
      {"Gazetteer", wide ? "GazetteerX64.efi" : "GazetteerIa32.efi", PrepareGazetteer, {}, {}});
  drivers.push_back({"Tallyman",
                     wide ? "TallymanX64.efi" : "Tallyman.efi",
                     PrepareTallyman,
                     {PCD_TOKEN_PROTOCOL_GUID, EFI_PCD_PROTOCOL_GUID},
                     {PCD_TOKEN_INFO_PROTOCOL_GUID, EFI_GET_PCD_INFO_PROTOCOL_GUID}});
  return drivers;
}

struct Outcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<std::string> Calls;  // the fallible ones, in order
  size_t BlocksBefore = 0, BlocksAfter = 0;
  std::map<std::string, size_t> Installed;  // handles per protocol GUID text
  std::vector<std::string> Misuse;
};

std::string GuidKey(const EFI_GUID &g) {
  return std::string(reinterpret_cast<const char *>(&g), sizeof(g));
}

Outcome Start(const Driver &driver, const platform::FaultPlan *fault) {
  Bench b;
  const std::vector<uint8_t> image = ImageBytes(driver.Image);
  EFI_HANDLE device = driver.Prepare(b, image);
  b.Image = platform::LoadPeImage(b.Plat, image, device);
  Outcome out;
  b.Plat.ClearCalls();
  out.BlocksBefore = b.Plat.Boot().OutstandingBlocks();
  if (fault != nullptr) b.Plat.Boot().AddFault(*fault);
  out.Status = platform::StartPeImage(b.Plat, b.Image);
  b.Plat.Boot().ClearFaults();
  for (const auto &call : b.Plat.Calls()) {
    if (kFallible.count(call.Service) != 0) out.Calls.push_back(call.Service);
  }
  out.BlocksAfter = b.Plat.Boot().OutstandingBlocks();
  for (const auto &guids : {driver.Protocols, driver.Optional}) {
    for (const EFI_GUID &guid : guids)
      out.Installed[GuidKey(guid)] = b.Plat.Boot().HandlesWith(guid).size();
  }
  out.Misuse = b.Plat.Misuse();
  return out;
}

class StartupSweep : public testing::TestWithParam<Driver> {};

TEST_P(StartupSweep, EveryCallFailedInTurn) {
  const Driver &driver = GetParam();
  const Outcome clean = Start(driver, nullptr);
  ASSERT_EQ(clean.Status, EFI_SUCCESS);
  ASSERT_TRUE(clean.Misuse.empty()) << clean.Misuse.front();
  ASSERT_FALSE(clean.Calls.empty());
  const size_t kept_by_clean_start = clean.BlocksAfter - clean.BlocksBefore;

  std::map<std::string, uint64_t> seen;
  size_t cases = 0;
  for (const std::string &service : clean.Calls) {
    const uint64_t nth = ++seen[service];
    for (const Answer &answer : kAnswers) {
      if (answer.Status != EFI_DEVICE_ERROR && kNoResult.count(service) != 0) continue;
      SCOPED_TRACE(testing::Message() << driver.Name << ": " << service << " call " << nth
                                      << " answers " << answer.Name);
      platform::FaultPlan plan;
      plan.Service = service;
      plan.Nth = nth;
      plan.Status = answer.Status;
      const Outcome o = Start(driver, &plan);
      ++cases;
      EXPECT_TRUE(o.Status == EFI_SUCCESS || EFI_ERROR(o.Status)) << "status " << o.Status;
      for (const std::string &m : o.Misuse) ADD_FAILURE() << m;
      if (EFI_ERROR(o.Status)) {
        EXPECT_EQ(o.BlocksAfter, o.BlocksBefore) << "a refused start kept pool";
      } else {
        EXPECT_LE(o.BlocksAfter - o.BlocksBefore, kept_by_clean_start) << "pool leaked";
      }
      for (const EFI_GUID &guid : driver.Protocols) {
        EXPECT_EQ(o.Installed.at(GuidKey(guid)), EFI_ERROR(o.Status) ? 0u : 1u)
            << "protocol installed by halves";
      }
      size_t optional = 0;
      for (const EFI_GUID &guid : driver.Optional) optional += o.Installed.at(GuidKey(guid));
      EXPECT_TRUE(optional == 0 || (!EFI_ERROR(o.Status) && optional == driver.Optional.size()))
          << "optional protocols installed by halves";
    }
  }
  RecordProperty("calls", int(clean.Calls.size()));
  RecordProperty("cases", int(cases));
}

INSTANTIATE_TEST_SUITE_P(Drivers, StartupSweep, testing::ValuesIn(Drivers()),
                         [](const testing::TestParamInfo<Driver> &info) {
                           return info.param.Name;
                         });

}  // namespace
