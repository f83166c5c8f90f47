/*
 * Brings up a simulated platform with a running PCD driver for checks to query. Start builds the
 * PEI and DXE images from a description, publishes the PEI image in a HOB if asked, and places the
 * DXE image in a firmware volume. It then runs the driver from its linked-in sources or from the
 * loaded image, and finally looks up the installed protocols. The data must be in place before the
 * driver's entry point runs.
 */
#include "tests/pcd_queries/rig.h"

#include "pcd/database.h"
#include "runtime/entry_frame.h"
#include "runtime/uefi/ffs.h"
#include "runtime/uefi/hob.h"

namespace pcd_queries {

std::vector<Driver> DriverModes() {
  // The driver image is 32-bit, so it can run only inside an IA32 process.
  if (platform::HostPeMachine() == platform::PE_MACHINE_IA32) return {Driver::Host, Driver::Image};
  return {Driver::Host};
}

std::string DriverName(Driver mode) { return mode == Driver::Host ? "Host" : "Image"; }

EFI_GUID SpaceGuid(const nlohmann::json &desc, const std::string &name) {
  // Zero-initialised, so a name that is not in the description returns an all-zero GUID and no
  // error.
  EFI_GUID guid{};
  for (const auto &space : desc["spaces"]) {
    if (space["name"] == name) pcdimage::ParseGuid(space["guid"].get<std::string>(), &guid);
  }
  return guid;
}

bool Rig::Start(const nlohmann::json &desc, Driver mode, std::string *error, RigOptions options) {
  if (!pcdimage::BuildImages(desc, &images_, error)) return false;
  plat_ = std::make_unique<platform::Platform>();

  if (options.PeiHob) {
    platform::HobListBuilder hobs;
    hobs.AddGuidHob(PCD_DATABASE_HOB_GUID, pcdimage::RunTimeImage(images_.Pei));
    auto *list = static_cast<uint8_t *>(plat_->PublishHobList(hobs));
    // The GUID HOB is the first in the list, so its data begins right after one HOB header.
    pei_image_ = list + sizeof(EFI_HOB_GUID_TYPE);
  }

  // Stays empty in Host mode, where no image file is read.
  std::vector<uint8_t> efi;
  if (mode == Driver::Image &&
      !platform::ReadFileBytes(std::string(EFI_IMAGE_DIR) + "/Tallyman.efi", &efi, error)) {
    return false;
  }
  std::vector<uint8_t> file =
      mode == Driver::Image ? pcdimage::BuildDriverFfs(efi, images_.Dxe, "Tallyman")
                            : platform::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER,
                                                     {{EFI_SECTION_RAW, images_.Dxe}});
  EFI_HANDLE device = plat_->AddFirmwareVolume({file});

  EFI_STATUS status;
  if (mode == Driver::Image) {
    if (!platform::LoadPeImage(*plat_, efi, device, &loaded_, error)) return false;
    status = platform::StartPeImage(*plat_, loaded_);
  } else {
    host_loaded_image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    host_loaded_image_.SystemTable = plat_->SystemTable();
    host_loaded_image_.DeviceHandle = device;
    EFI_HANDLE image = plat_->Boot().NewHandle();
    plat_->Boot().AddProtocol(image, EFI_LOADED_IMAGE_PROTOCOL_GUID, &host_loaded_image_);
    // The linked-in driver's globals outlive a Rig, so they are reset before each start.
    DatabaseResetForTest();
    status = DriverEntry(image, plat_->SystemTable());
  }
  if (status != EFI_SUCCESS) {
    *error = "driver start-up returned " + std::to_string(status);
    return false;
  }

  EFI_BOOT_SERVICES *bs = plat_->SystemTable()->BootServices;
  auto locate = [&](const EFI_GUID &guid) -> void * {
    void *interface = nullptr;
    return bs->LocateProtocol(&guid, nullptr, &interface) == EFI_SUCCESS ? interface : nullptr;
  };
  Pcd = static_cast<EFI_PCD_PROTOCOL *>(locate(EFI_PCD_PROTOCOL_GUID));
  Token = static_cast<PCD_TOKEN_PROTOCOL *>(locate(PCD_TOKEN_PROTOCOL_GUID));
  PcdInfo = static_cast<EFI_GET_PCD_INFO_PROTOCOL *>(locate(EFI_GET_PCD_INFO_PROTOCOL_GUID));
  TokenInfo = static_cast<PCD_TOKEN_INFO_PROTOCOL *>(locate(PCD_TOKEN_INFO_PROTOCOL_GUID));
  // Only these two are required. The information protocols may be absent, and then their pointers
  // stay null.
  if (Pcd == nullptr || Token == nullptr) {
    *error = "the PCD protocols are not installed";
    return false;
  }
  return true;
}

}  // namespace pcd_queries
