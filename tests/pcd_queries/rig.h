// A platform with a built PEI/DXE pair and a started Tallyman, either the host
// build of its sources or the loaded Tallyman.efi (32-bit programs only). The
// checks reach the driver only through the protocol tables that it installed.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pcd/pcd_protocols.h"
#include "platform/pe_loader.h"
#include "platform/platform.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcd_queries {

enum class Driver { Host, Image };

// The drivers this program can run: the host build always, the image only
// in a process of its own width.
std::vector<Driver> DriverModes();
std::string DriverName(Driver mode);

struct RigOptions {
  bool PeiHob = true;  // hand the PEI image over in its HOB
};

class Rig {
 public:
  // Builds the images, the platform and starts the driver; false and *error
  // set when any step fails.
  bool Start(const nlohmann::json &desc, Driver mode, std::string *error, RigOptions options = {});

  platform::Platform &Plat() { return *plat_; }
  const pcdimage::ImagePair &Images() const { return images_; }
  // The PEI image as the driver uses it: the data of the HOB.
  const uint8_t *PeiImage() const { return pei_image_; }
  size_t PeiImageSize() const { return images_.Pei.size(); }

  EFI_PCD_PROTOCOL *Pcd = nullptr;
  PCD_TOKEN_PROTOCOL *Token = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *PcdInfo = nullptr;  // null when not installed
  PCD_TOKEN_INFO_PROTOCOL *TokenInfo = nullptr;  // null when not installed

 private:
  std::unique_ptr<platform::Platform> plat_;
  pcdimage::ImagePair images_;
  const uint8_t *pei_image_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL host_loaded_image_{};
  platform::LoadedPeImage loaded_;
};

// The space GUID named `name` in the description.
EFI_GUID SpaceGuid(const nlohmann::json &desc, const std::string &name);

}  // namespace pcd_queries
