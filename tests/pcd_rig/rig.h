// A platform with Tallyman started on it, either the host build of its
// sources or the loaded image of the program's width (Tallyman.efi in 32-bit
// programs, TallymanX64.efi in 64-bit ones). Checks reach the driver only
// through the protocol tables it installed, so the same check runs against
// all of them. Shared by every Tallyman test program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pcd/pcd_protocols.h"
#include "platform/pe_loader.h"
#include "platform/platform.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcd_test {

enum class Driver { Host, Image };

// The host build and the image of the program's width.
std::vector<Driver> DriverModes();
std::string DriverName(Driver mode);
// The Tallyman image a program of this width loads.
std::string DriverImagePath();

// How the firmware hands the images over.
struct Delivery {
  enum class Dxe { Section, NoRawSection, NoVolume };
  Dxe DxeHow = Dxe::Section;
  std::vector<uint8_t> DxeSection;                 // the RAW section's contents
  std::optional<std::vector<uint8_t>> PeiHobData;  // no PEI HOB when unset
  // Applied just before the driver starts, so counts start at its first call.
  std::vector<platform::FaultPlan> Faults;
};

struct RigOptions {
  bool PeiHob = true;  // hand the PEI image over in its HOB
};

class Rig {
 public:
  // `image_path` names the image that Driver::Image loads; empty means
  // DriverImagePath().
  explicit Rig(Driver mode, std::string image_path = "");
  ~Rig();

  // Starts the driver on the delivery, on a fresh platform; returns its
  // entry status.
  EFI_STATUS Start(const Delivery &delivery);
  // Builds the images from `desc` and starts with them (PEI image in its HOB
  // with its zero-fill bytes unless options say otherwise); a failure, with
  // its message, when anything fails or the PCD protocols are missing.
  ::testing::AssertionResult StartWith(const nlohmann::json &desc, RigOptions options = {});

  platform::Platform &Plat() { return *plat_; }
  const pcdimage::ImagePair &Images() const { return images_; }
  // The PEI image the driver uses in place: the HOB's data, or null.
  uint8_t *PeiHobImage() const { return pei_hob_image_; }
  // Pool blocks outstanding just before the driver started.
  size_t BlocksBeforeStart() const { return blocks_before_start_; }
  // The service calls made by the driver's start-up.
  const std::vector<platform::Platform::ServiceCall> &StartupCalls() const {
    return startup_calls_;
  }
  // Handles carrying each of the four protocols after start-up.
  size_t HandlesWith(const EFI_GUID &guid) const;

  EFI_PCD_PROTOCOL *Pcd = nullptr;
  PCD_TOKEN_PROTOCOL *Token = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *PcdInfo = nullptr;  // null when not installed
  PCD_TOKEN_INFO_PROTOCOL *TokenInfo = nullptr;  // null when not installed

 private:
  void Reset();

  Driver mode_;
  std::string image_path_;
  std::unique_ptr<platform::Platform> plat_;
  pcdimage::ImagePair images_;
  uint8_t *pei_hob_image_ = nullptr;
  size_t blocks_before_start_ = 0;
  std::vector<platform::Platform::ServiceCall> startup_calls_;
  EFI_LOADED_IMAGE_PROTOCOL host_loaded_image_{};
  platform::LoadedPeImage loaded_;
};

// GUID text to EFI_GUID (test data is always well formed).
EFI_GUID Guid(const std::string &text);
// The space GUID named `name` in a database description.
EFI_GUID SpaceGuid(const nlohmann::json &desc, const std::string &name);
// UCS-2 text of an ASCII string, for variable names.
std::u16string U16(const std::string &text);
// The `size` bytes at `address`; none for a null address.
std::vector<uint8_t> Bytes(const void *address, size_t size);

}  // namespace pcd_test
