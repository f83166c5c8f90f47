/*
 * Sets up a platform, hands the driver its database images through a HOB and a firmware volume,
 * runs its entry point, and looks up the protocols it installed. Start does this for one Delivery,
 * with the driver either linked into the program or loaded from a file; StartWith builds the
 * images from a description first and turns trouble into a test failure message. Faults and the
 * call log are confined to the entry point, so set-up and the later lookups neither use up a fault
 * nor show among the start-up calls.
 */
#include "tests/pcd_rig/rig.h"

#include <gtest/gtest.h>

#include "formats/error.h"
#include "formats/ffs.h"
#include "formats/file.h"
#include "formats/hob_list.h"
#include "pcd/database.h"
#include "runtime/entry_frame.h"
#include "runtime/uefi/ffs.h"
#include "runtime/uefi/hob.h"

namespace pcd_test {

std::vector<Driver> DriverModes() { return {Driver::Host, Driver::Image}; }

// A process hosts images of its own width only: Tallyman.efi in a 32-bit
// program, TallymanX64.efi in a 64-bit one.
std::string DriverImagePath() {
  const char *name =
      platform::HostPeMachine() == formats::PE_MACHINE_IA32 ? "Tallyman.efi" : "TallymanX64.efi";
  return std::string(EFI_IMAGE_DIR) + "/" + name;
}

std::string DriverName(Driver mode) { return mode == Driver::Host ? "Host" : "Image"; }

EFI_GUID Guid(const std::string &text) {
  EFI_GUID guid{};
  pcdimage::ParseGuid(text, &guid);
  return guid;
}

EFI_GUID SpaceGuid(const nlohmann::json &desc, const std::string &name) {
  // A name that is not listed leaves this GUID all zero; if a name is listed twice, the last one
  // wins.
  EFI_GUID guid{};
  for (const auto &space : desc["spaces"]) {
    if (space["name"] == name) pcdimage::ParseGuid(space["guid"].get<std::string>(), &guid);
  }
  return guid;
}

std::u16string U16(const std::string &text) { return std::u16string(text.begin(), text.end()); }

std::vector<uint8_t> Bytes(const void *address, size_t size) {
  if (address == nullptr) return {};
  const auto *p = static_cast<const uint8_t *>(address);
  return std::vector<uint8_t>(p, p + size);
}

Rig::Rig(Driver mode, std::string image_path)
    : mode_(mode),
      image_path_(image_path.empty() ? DriverImagePath() : image_path),
      plat_(std::make_unique<platform::Platform>()) {}

// The loaded image goes before the platform it was loaded into.
Rig::~Rig() {
  loaded_ = platform::LoadedPeImage{};
  plat_.reset();
}

size_t Rig::HandlesWith(const EFI_GUID &guid) const {
  return plat_->Boot().HandlesWith(guid).size();
}

// Each start begins on a fresh platform, so a rig may be started again.
void Rig::Reset() {
  loaded_ = platform::LoadedPeImage{};
  plat_ = std::make_unique<platform::Platform>();
  // These pointers lead into the previous start. Clearing them here means that a Start which
  // returns early leaves them null rather than stale.
  pei_hob_image_ = nullptr;
  host_loaded_image_ = {};
  Pcd = nullptr;
  Token = nullptr;
  PcdInfo = nullptr;
  TokenInfo = nullptr;
}

EFI_STATUS Rig::Start(const Delivery &delivery) {
  Reset();
  if (delivery.PeiHobData) {
    formats::HobListBuilder hobs;
    hobs.AddGuidHob(PCD_DATABASE_HOB_GUID, *delivery.PeiHobData);
    auto *list = static_cast<uint8_t *>(plat_->PublishHobList(hobs));
    // Relies on the GUID HOB being the first entry of the published list, so its data follows
    // directly after the fixed header.
    pei_hob_image_ = list + sizeof(EFI_HOB_GUID_TYPE);
  }

  std::vector<uint8_t> efi;
  try {
    if (mode_ == Driver::Image) efi = formats::ReadFile(image_path_);
  } catch (const formats::Error &e) {
    ADD_FAILURE() << e.what();
    return EFI_LOAD_ERROR;
  }
  std::vector<formats::FfsSection> sections;
  if (mode_ == Driver::Image) sections.push_back({EFI_SECTION_PE32, efi});
  if (delivery.DxeHow == Delivery::Dxe::Section) {
    sections.push_back({EFI_SECTION_RAW, delivery.DxeSection});
  }
  sections.push_back({EFI_SECTION_USER_INTERFACE, formats::UserInterfaceSectionData("Tallyman")});
  EFI_HANDLE device = nullptr;
  // With NoVolume the device handle stays null, and so the loaded-image protocol names no device
  // to read a volume from. NoRawSection still gets a volume, just without the database section.
  if (delivery.DxeHow != Delivery::Dxe::NoVolume) {
    device = plat_->AddFirmwareVolume(
        {formats::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER, sections)});
  }

  EFI_HANDLE image = nullptr;
  if (mode_ == Driver::Image) {
    try {
      loaded_ = platform::LoadPeImage(*plat_, efi, device);
    } catch (const formats::Error &e) {
      ADD_FAILURE() << e.what();
      return EFI_LOAD_ERROR;
    }
  } else {
    // The linked-in driver has no loader, so the loaded-image protocol it would find on its image
    // handle is put there by hand.
    host_loaded_image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    host_loaded_image_.SystemTable = plat_->SystemTable();
    host_loaded_image_.DeviceHandle = device;
    image = plat_->Boot().NewHandle();
    plat_->Boot().AddProtocol(image, EFI_LOADED_IMAGE_PROTOCOL_GUID, &host_loaded_image_);
    // The linked-in driver shares the program's globals, which outlive a Rig; a newly loaded image
    // brings its own.
    DatabaseResetForTest();
  }
  // Taken after the image and handles are in place, so blocks above this count come from the
  // driver. The faults follow for the same reason: earlier calls would shift their counting.
  blocks_before_start_ = plat_->Boot().OutstandingBlocks();
  for (const platform::FaultPlan &plan : delivery.Faults) plat_->Boot().AddFault(plan);
  plat_->ClearCalls();
  EFI_STATUS status = mode_ == Driver::Image ? platform::StartPeImage(*plat_, loaded_)
                                             : DriverEntry(image, plat_->SystemTable());
  // Both steps must come before the lookups below, which are service calls themselves: a lasting
  // fault could fail them, and they would be added to the log.
  plat_->Boot().ClearFaults();
  startup_calls_ = plat_->Calls();

  EFI_BOOT_SERVICES *bs = plat_->SystemTable()->BootServices;
  auto locate = [&](const EFI_GUID &guid) -> void * {
    void *interface = nullptr;
    return bs->LocateProtocol(&guid, nullptr, &interface) == EFI_SUCCESS ? interface : nullptr;
  };
  Pcd = static_cast<EFI_PCD_PROTOCOL *>(locate(EFI_PCD_PROTOCOL_GUID));
  Token = static_cast<PCD_TOKEN_PROTOCOL *>(locate(PCD_TOKEN_PROTOCOL_GUID));
  PcdInfo = static_cast<EFI_GET_PCD_INFO_PROTOCOL *>(locate(EFI_GET_PCD_INFO_PROTOCOL_GUID));
  TokenInfo = static_cast<PCD_TOKEN_INFO_PROTOCOL *>(locate(PCD_TOKEN_INFO_PROTOCOL_GUID));
  // Drops the lookups, so a test starts with an empty call log.
  plat_->ClearCalls();
  return status;
}

::testing::AssertionResult Rig::StartWith(const nlohmann::json &desc, RigOptions options) {
  try {
    images_ = pcdimage::BuildImages(desc);
  } catch (const formats::Error &e) {
    return ::testing::AssertionFailure() << e.what();
  }
  Delivery delivery;
  delivery.DxeSection = images_.Dxe;
  if (options.PeiHob) delivery.PeiHobData = pcdimage::RunTimeImage(images_.Pei);
  EFI_STATUS status = Start(delivery);
  if (status != EFI_SUCCESS) {
    return ::testing::AssertionFailure() << "driver start-up returned " << status;
  }
  // The two info protocols are not required here; their pointers stay null when the driver does
  // not install them.
  if (Pcd == nullptr || Token == nullptr) {
    return ::testing::AssertionFailure() << "the PCD protocols are not installed";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace pcd_test
