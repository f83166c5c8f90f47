// One efihost run: every input read and checked first, then the platform
// built from them, the images loaded, started in order and observed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hii_database.h"
#include "platform/pe_loader.h"
#include "platform/platform.h"
#include "platform/smbios_database.h"
#include "tools/efihost/database_images.h"
#include "tools/efihost/image_input.h"
#include "tools/efihost/options.h"
#include "tools/efihost/script.h"
#include "tools/efihost/smbios_dump.h"
#include "tools/efihost/variable_file.h"
#include "tools/efihost/vpd_region.h"

namespace efihost {

// Everything the options name, read and validated; nothing touched yet.
struct RunInputs {
  std::vector<ImageInput> Images;
  std::vector<uint8_t> PeiImage;  // empty: no PCD database HOB
  std::vector<uint8_t> DxeImage;  // empty: no generated PCD driver file
  std::map<std::string, EFI_GUID> GuidNames;
  std::vector<platform::Variable> Variables;
  std::optional<uint64_t> VpdAddress;
  std::vector<uint8_t> VpdBytes;
  std::string VpdSource;
  std::string SmbiosPath;
  std::string SmbiosTablePath;
  bool Smbios3x = false;
  bool SmbiosUnchecked = false;
  std::string ScriptSource;
  std::vector<Operation> Script;

  // What only the images say of their tokens (kinds, SKU ids, external
  // tokens' numbers), for --list.
  ImageCatalog Catalog;

  // The driver's own start-up refusal of the pair, in words (none when it
  // accepts them or there is no DXE image to judge). Proving an image costs
  // what the driver's start-up costs, so it is done once, and only when it
  // is needed: before the run when the images read VPD values (which are
  // checked only for images the driver accepts), else when the driver's
  // entry failed.
  const std::optional<std::string> &Refusal() const;

  // The DXE image Tallyman will read: given, built, or carried by a firmware
  // file among the images; empty when there is none.
  const std::vector<uint8_t> &DxeForTallyman() const;

 private:
  mutable std::optional<std::optional<std::string>> refusal_;
};

// Reads and checks every input; throws formats::Error naming the file and
// what is wrong.
RunInputs ReadInputs(const Options &options);
// What the inputs let run but a user likely did not mean.
std::vector<std::string> InputWarnings(const RunInputs &inputs);

// What one image's entry point did, seen from the platform.
struct ImageObservation {
  std::string Label;
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  EFI_HANDLE ImageHandle = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<EFI_HANDLE> NewHandles;     // created during the entry
  size_t SmbiosFirst = 0, SmbiosEnd = 0;  // records added, as an index range
  size_t HiiFirst = 0, HiiEnd = 0;        // package lists registered
  size_t StringCallsFirst = 0, StringCallsEnd = 0;
  std::string Console;               // what it wrote to ConOut and StdErr
  std::optional<std::string> Fault;  // set when the entry point faulted
  bool PcdDriver = false;            // the image whose firmware file holds the DXE database
  bool ReadsSmbiosTable = false;     // the image names SMBIOS_TABLE_GUID (Gazetteer does)
};

class HostRun {
 public:
  explicit HostRun(const RunInputs &inputs);
  ~HostRun();

  // Builds the platform and loads every image; throws formats::Error
  // (nothing started) when an image or the platform set-up is refused.
  void Prepare();
  // Arms the fault plans and starts every image in order.
  void StartImages(const std::vector<FaultOption> &faults);

  // Runs `body`, which calls into the images; the fault as a line, if one
  // cut it short.
  std::optional<std::string> Guarded(const std::function<void()> &body);
  bool Faulted() const { return faulted_; }
  // How many bytes from `address` lie inside memory the images may hand
  // out: a pool block, the HOB list, the VPD region or a loaded image; 0
  // when none holds it.
  size_t ReadableAt(const void *address) const;

  const RunInputs &Inputs() const { return inputs_; }
  platform::Platform &Plat() { return *plat_; }
  platform::SmbiosDatabaseModel &Smbios() { return *smbios_; }
  platform::HiiDatabaseModel &Hii() { return *hii_; }
  const std::vector<ImageObservation> &Observations() const { return observations_; }
  const LoadedSmbiosTable *SmbiosTable() const { return smbios_table_.get(); }

 private:
  const RunInputs &inputs_;
  std::unique_ptr<platform::Platform> plat_;
  std::unique_ptr<platform::SmbiosDatabaseModel> smbios_;
  std::unique_ptr<platform::HiiDatabaseModel> hii_;
  std::unique_ptr<LoadedSmbiosTable> smbios_table_;
  std::unique_ptr<MappedRegion> vpd_;
  std::vector<platform::LoadedPeImage> loaded_;
  std::vector<ImageObservation> observations_;
  bool faulted_ = false;
  const uint8_t *hob_list_ = nullptr;
  size_t hob_list_size_ = 0;

  std::vector<std::vector<uint8_t>> VolumeFiles() const;
};

}  // namespace efihost
