#include "tools/efihost/host_run.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "formats/error.h"
#include "formats/file.h"
#include "formats/hob_list.h"
#include "pcd/pcd_protocols.h"
#include "runtime/uefi/smbios.h"
#include "tools/efihost/text_util.h"
#include "tools/pcdimage/pcdimage.h"

namespace efihost {
namespace {

bool ReadDatabaseImage(const std::string &path, const char *which, std::vector<uint8_t> *out,
                       std::string *error) {
  try {
    *out = formats::ReadFile(path);
  } catch (const formats::Error &e) {
    *error = path + ": cannot read the " + which + " database image: " + e.what();
    return false;
  }
  nlohmann::json dump = pcdimage::DumpImage(*out);
  if (!dump["problems"].empty()) {
    *error = path + ": malformed " + which +
             " database image: " + dump["problems"][0].get<std::string>();
    return false;
  }
  return true;
}

bool ReadScriptText(const std::string &path, std::string *text, std::string *error) {
  std::ostringstream buffer;
  if (path == "-") {
    buffer << std::cin.rdbuf();
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      *error = path + ": cannot open the script";
      return false;
    }
    buffer << file.rdbuf();
  }
  *text = buffer.str();
  return true;
}

bool ContainsBytes(const std::vector<uint8_t> &haystack, const EFI_GUID &guid) {
  const uint8_t *needle = reinterpret_cast<const uint8_t *>(&guid);
  return std::search(haystack.begin(), haystack.end(), needle, needle + sizeof(EFI_GUID)) !=
         haystack.end();
}

std::string Stem(const std::string &label) {
  size_t dot = label.find_last_of('.');
  return dot == std::string::npos ? label : label.substr(0, dot);
}

// The names a script may use for GUIDs: the description's spaces and guids.
bool ReadGuidNames(const std::string &path, std::map<std::string, EFI_GUID> *names,
                   std::string *error) {
  std::ifstream file(path);
  nlohmann::json desc;
  try {
    desc = nlohmann::json::parse(file);
  } catch (const nlohmann::json::exception &e) {
    *error = path + ": " + e.what();
    return false;
  }
  for (const char *list : {"spaces", "guids"}) {
    if (!desc.contains(list)) continue;
    for (const nlohmann::json &entry : desc[list]) {
      EFI_GUID guid{};
      if (entry.contains("name") && entry.contains("guid") && entry["name"].is_string() &&
          entry["guid"].is_string() && ParseGuidText(entry["guid"].get<std::string>(), &guid))
        (*names)[entry["name"].get<std::string>()] = guid;
    }
  }
  return true;
}

bool IsApplication(uint16_t subsystem) {
  return subsystem == formats::PE_SUBSYSTEM_EFI_APPLICATION;
}

}  // namespace

bool ReadInputs(const Options &options, RunInputs *in, std::string *error) {
  for (const std::string &path : options.Images) {
    ImageInput image;
    if (!ReadImageInput(path, &image, error)) return false;
    if (image.Machine != platform::HostPeMachine()) {
      *error = path + ": an " + formats::PeMachineName(image.Machine) +
               " image cannot run in this " + formats::PeMachineName(platform::HostPeMachine()) +
               " worker (run it through efihost, which picks the worker; one run holds images of "
               "one width)";
      return false;
    }
    in->Images.push_back(std::move(image));
  }

  if (!options.PcdDescription.empty()) {
    pcdimage::ImagePair pair;
    if (!pcdimage::BuildImagesFromFile(options.PcdDescription, &pair, error)) return false;
    in->PeiImage = pair.Pei;
    in->DxeImage = pair.Dxe;
    if (!ReadGuidNames(options.PcdDescription, &in->GuidNames, error)) return false;
    if (pair.Vpd) {
      in->VpdAddress = pair.Vpd->Base;
      in->VpdBytes = pair.Vpd->Bytes;
      in->VpdSource = options.PcdDescription + " (vpd_region)";
    }
  }
  if (!options.PeiImage.empty() &&
      !ReadDatabaseImage(options.PeiImage, "PEI", &in->PeiImage, error))
    return false;
  if (!options.DxeImage.empty() &&
      !ReadDatabaseImage(options.DxeImage, "DXE", &in->DxeImage, error))
    return false;
  if (!in->DxeImage.empty()) {
    for (const ImageInput &image : in->Images) {
      if (image.FromFfs && HasSection(image.Parsed, EFI_SECTION_RAW)) {
        *error = image.Path +
                 ": the firmware file already carries a DXE database image (its RAW section); " +
                 "drop " +
                 (options.DxeImage.empty() ? "--pcd (use --pei-image for the PEI image)"
                                           : "--dxe-image");
        return false;
      }
    }
  }

  if (!options.Variables.empty() && !LoadVariableFile(options.Variables, &in->Variables, error))
    return false;

  if (!options.Vpd.empty()) {
    try {
      in->VpdBytes = formats::ReadFile(options.Vpd);
    } catch (const formats::Error &e) {
      *error = options.Vpd + ": cannot read the VPD region file: " + e.what();
      return false;
    }
    if (in->VpdBytes.empty()) {
      *error = options.Vpd + ": the VPD region file is empty";
      return false;
    }
    in->VpdAddress = options.VpdAddress;
    in->VpdSource = options.Vpd;
  }

  if (!options.Smbios.empty()) {
    in->SmbiosPath = options.Smbios;
    // Read and checked here; placed in memory by Prepare.
    std::unique_ptr<LoadedSmbiosTable> probe;
    if (!LoadSmbiosDump(options.Smbios, &probe, error)) return false;
  }

  if (!options.Script.empty()) {
    std::string text;
    if (!ReadScriptText(options.Script, &text, error)) return false;
    in->ScriptSource = options.Script == "-" ? "<stdin>" : options.Script;
    ScriptContext context;
    context.GuidNames = in->GuidNames;
    if (!ParseScript(text, in->ScriptSource, context, &in->Script, error)) return false;
  }

  // Drivers first, then at most one application, last.
  for (size_t i = 0; i < in->Images.size(); ++i) {
    uint16_t subsystem = 0;
    const std::vector<uint8_t> &pe = in->Images[i].Pe;
    if (pe.size() >= 0x40) {
      uint32_t pe_offset = uint32_t(pe[0x3C]) | uint32_t(pe[0x3D]) << 8 | uint32_t(pe[0x3E]) << 16 |
                           uint32_t(pe[0x3F]) << 24;
      size_t field = size_t(pe_offset) + 24 + 68;  // optional header Subsystem
      if (field + 2 <= pe.size()) subsystem = uint16_t(pe[field] | pe[field + 1] << 8);
    }
    if (IsApplication(subsystem) && i + 1 != in->Images.size()) {
      *error = in->Images[i].Path + ": an EFI application starts after the drivers; give it last";
      return false;
    }
  }
  return true;
}

HostRun::HostRun(const RunInputs &inputs) : inputs_(inputs) {}

HostRun::~HostRun() = default;

std::vector<std::vector<uint8_t>> HostRun::VolumeFiles(std::string *error) const {
  std::vector<std::vector<uint8_t>> files;
  std::vector<std::pair<EFI_GUID, std::string>> names;
  for (const ImageInput &image : inputs_.Images) {
    if (!image.FromFfs) continue;
    files.push_back(image.Ffs);
    names.emplace_back(image.Parsed.Name, image.Path);
  }
  if (!inputs_.DxeImage.empty()) {
    // The database belongs to the driver whose own file name is
    // PCD_DRIVER_FILE_GUID: the image that carries that name.
    const ImageInput *driver = nullptr;
    for (const ImageInput &image : inputs_.Images)
      if (!image.FromFfs && driver == nullptr && ContainsBytes(image.Pe, PCD_DRIVER_FILE_GUID))
        driver = &image;
    std::vector<uint8_t> file;
    if (driver != nullptr) {
      file = pcdimage::BuildDriverFfs(driver->Pe, inputs_.DxeImage, Stem(driver->Label));
    } else {
      file = formats::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER,
                                   {{EFI_SECTION_RAW, inputs_.DxeImage},
                                    {EFI_SECTION_USER_INTERFACE,
                                     formats::UserInterfaceSectionData("PcdDatabase")}});
    }
    if (file.empty()) {
      *error = "the DXE database image is too large for a firmware file";
      return {};
    }
    files.push_back(file);
    names.emplace_back(PCD_DRIVER_FILE_GUID, "the DXE database image");
  }
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (std::memcmp(&names[i].first, &names[j].first, sizeof(EFI_GUID)) == 0) {
        *error = names[i].second + " and " + names[j].second + " both make the firmware file " +
                 GuidText(names[i].first);
        return {};
      }
    }
  }
  return files;
}

bool HostRun::Prepare(std::string *error) {
  plat_ = std::make_unique<platform::Platform>();
  smbios_ = std::make_unique<platform::SmbiosDatabaseModel>(*plat_);
  smbios_->Install();
  hii_ = std::make_unique<platform::HiiDatabaseModel>(*plat_);
  hii_->Install();

  for (const platform::Variable &variable : inputs_.Variables)
    plat_->Variables().Put(variable.Name, variable.Vendor, variable.Attributes, variable.Data);

  if (inputs_.VpdAddress &&
      !MapRegion(inputs_.VpdSource, *inputs_.VpdAddress, inputs_.VpdBytes, &vpd_, error))
    return false;

  formats::HobListBuilder hobs;
  if (!inputs_.PeiImage.empty())
    hobs.AddGuidHob(PCD_DATABASE_HOB_GUID, pcdimage::RunTimeImage(inputs_.PeiImage));
  if (!inputs_.SmbiosPath.empty()) {
    if (!LoadSmbiosDump(inputs_.SmbiosPath, &smbios_table_, error)) return false;
    uint64_t address = smbios_table_->EntryPointAddress();
    std::vector<uint8_t> data(8);
    for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(address >> (8 * i));
    hobs.AddGuidHob(SMBIOS_TABLE_GUID, data);
  }
  plat_->PublishHobList(hobs);

  std::vector<std::vector<uint8_t>> files = VolumeFiles(error);
  if (!error->empty()) return false;
  EFI_HANDLE device = files.empty() ? nullptr : plat_->AddFirmwareVolume(std::move(files));

  for (const ImageInput &image : inputs_.Images) {
    try {
      loaded_.push_back(platform::LoadPeImage(*plat_, image.Pe, device));
    } catch (const formats::Error &e) {
      *error = image.Path + (image.FromFfs ? ": PE32 section: " : ": ") + e.what();
      return false;
    }
  }
  return true;
}

void HostRun::StartImages(const std::vector<FaultOption> &faults) {
  for (const FaultOption &fault : faults)
    plat_->Boot().AddFault(platform::FaultPlan{fault.Service, fault.Nth, false, fault.Status, 0});
  for (size_t i = 0; i < loaded_.size(); ++i) {
    ImageObservation seen;
    seen.Label = inputs_.Images[i].Label;
    seen.Machine = loaded_[i].Machine;
    seen.Subsystem = loaded_[i].Subsystem;
    seen.ImageHandle = loaded_[i].ImageHandle;
    std::vector<EFI_HANDLE> before = plat_->Boot().Handles();
    seen.SmbiosFirst = smbios_->Records().size();
    seen.HiiFirst = hii_->Lists().size();
    seen.StringCallsFirst = hii_->StringCalls().size();
    size_t console_first = plat_->ConsoleText().size();
    seen.Status = platform::StartPeImage(*plat_, loaded_[i]);
    seen.Console = plat_->ConsoleText().substr(console_first);
    seen.SmbiosEnd = smbios_->Records().size();
    seen.HiiEnd = hii_->Lists().size();
    seen.StringCallsEnd = hii_->StringCalls().size();
    std::set<EFI_HANDLE> old(before.begin(), before.end());
    for (EFI_HANDLE handle : plat_->Boot().Handles())
      if (old.count(handle) == 0) seen.NewHandles.push_back(handle);
    observations_.push_back(seen);
  }
}

}  // namespace efihost
