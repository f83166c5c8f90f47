/*
 * Collects and checks the inputs of one run, then builds the emulated platform and starts the
 * images on it. ReadInputs fills a RunInputs in a fixed order, because later inputs are resolved
 * through names and images that earlier ones supply. HostRun then works from that result: Prepare
 * sets up the platform, memory regions, HOB list and firmware volume and loads the images, and
 * StartImages runs them one after another, recording what each one did. Prepare has to come before
 * StartImages and ReadableAt, which both use the platform it creates. Bad input is reported by
 * throwing formats::Error, whereas a memory fault inside a started image becomes text in its
 * observation.
 */
#include "tools/efihost/host_run.h"

#include <pthread.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "pcd/pcd_protocols.h"
#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/pe_image.h"
#include "formats/file.h"
#include "formats/hob_list.h"
#include "formats/json_file.h"
#include "runtime/uefi/smbios.h"
#include "tools/efihost/database_images.h"
#include "tools/efihost/fault_guard.h"
#include "tools/efihost/guid_names.h"
#include "tools/efihost/text_util.h"
#include "tools/pcdimage/pcdimage.h"

namespace efihost {
namespace {

std::string ReadScriptText(const std::string &path) {
  // "-" reads standard input to its end, so the script is complete before parsing starts.
  if (path == "-") {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    return buffer.str();
  }
  std::vector<uint8_t> bytes;
  try {
    bytes = formats::ReadFile(path);
  } catch (const formats::Error &) {
    throw formats::Error(path + ": cannot open the script");
  }
  return std::string(bytes.begin(), bytes.end());
}

// Looks for the GUID's in-memory bytes at any offset, aligned or not. A hit shows that the image
// contains the GUID, not that it uses it.
bool ContainsBytes(const std::vector<uint8_t> &haystack, const EFI_GUID &guid) {
  const uint8_t *needle = reinterpret_cast<const uint8_t *>(&guid);
  return std::search(haystack.begin(), haystack.end(), needle, needle + sizeof(EFI_GUID)) !=
         haystack.end();
}

// Cuts at the last dot: "Tallyman.efi" gives "Tallyman" and "a.b.efi" gives "a.b".
std::string Stem(const std::string &label) {
  size_t dot = label.find_last_of('.');
  return dot == std::string::npos ? label : label.substr(0, dot);
}

// The names a script may use for GUIDs: the description's spaces and guids.
std::map<std::string, EFI_GUID> GuidNamesOf(const nlohmann::json &desc) {
  std::map<std::string, EFI_GUID> names;
  for (const char *list : {"spaces", "guids"}) {
    if (!desc.contains(list)) continue;
    for (const nlohmann::json &entry : desc[list]) {
      EFI_GUID guid{};
      if (entry.contains("name") && entry.contains("guid") && entry["name"].is_string() &&
          entry["guid"].is_string() && ParseGuidText(entry["guid"].get<std::string>(), &guid))
        names[entry["name"].get<std::string>()] = guid;
    }
  }
  return names;
}

bool IsApplication(uint16_t subsystem) {
  return subsystem == formats::PE_SUBSYSTEM_EFI_APPLICATION;
}

// 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, the vendor of the UEFI-defined variables.
constexpr EFI_GUID kGlobalVariableGuid = {0x8BE4DF61,
                                          0x93CA,
                                          0x11D2,
                                          {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// The DXE image a firmware file carries for Tallyman: its RAW section.
const std::vector<uint8_t> *CarriedDxe(const ImageInput &image) {
  if (!image.FromFfs || !formats::GuidEqual(image.Parsed.Name, PCD_DRIVER_FILE_GUID))
    return nullptr;
  // The result points into the ImageInput, so it is valid only while that image stays alive and
  // unchanged. The first RAW section is the one used.
  for (const formats::FfsSection &section : image.Parsed.Sections)
    if (section.Type == EFI_SECTION_RAW) return &section.Data;
  return nullptr;
}

const std::vector<uint8_t> *CarriedDxeImage(const std::vector<ImageInput> &images) {
  for (const ImageInput &image : images)
    if (const std::vector<uint8_t> *carried = CarriedDxe(image)) return carried;
  return nullptr;
}

// The image's subsystem; 0 for headers the loader will refuse anyway.
uint16_t Subsystem(const std::vector<uint8_t> &pe) {
  try {
    return formats::ParsePeHeaders(pe).Subsystem;
  } catch (const formats::Error &) {
    return 0;
  }
}

// Runs after the images are read, since the last check looks through them. The description comes
// first and the single image files after it, so --pei-image or --dxe-image replaces just its own
// half of the pair that --pcd built.
void ReadDatabaseInputs(const Options &options, RunInputs *in) {
  if (!options.PcdDescription.empty()) {
    const nlohmann::json desc = formats::ReadJsonFile(options.PcdDescription, "the description");
    pcdimage::ImagePair pair = pcdimage::BuildImagesFromFileContents(desc, options.PcdDescription);
    in->PeiImage = std::move(pair.Pei);
    in->DxeImage = std::move(pair.Dxe);
    in->GuidNames = GuidNamesOf(desc);
    if (pair.Vpd) {
      in->VpdAddress = pair.Vpd->Base;
      in->VpdBytes = std::move(pair.Vpd->Bytes);
      in->VpdSource = options.PcdDescription + " (vpd_region)";
    }
  }
  if (!options.PeiImage.empty()) in->PeiImage = ReadDatabaseImageFile(options.PeiImage, "PEI");
  if (!options.DxeImage.empty()) in->DxeImage = ReadDatabaseImageFile(options.DxeImage, "DXE");
  if (!in->PeiImage.empty()) {
    try {
      pcdimage::CheckPeiImageFitsHob(in->PeiImage);
    } catch (const formats::Error &e) {
      // The error names the input that really supplied the PEI image: the image file if one was
      // given, as it overrides the description, else the description.
      throw formats::Within(options.PeiImage.empty() ? options.PcdDescription : options.PeiImage,
                            e);
    }
  }
  // The driver's database may come from the options or from a firmware file, not from both.
  // VolumeFiles would otherwise have two files claiming the driver's name.
  if (!in->DxeImage.empty()) {
    for (const ImageInput &image : in->Images) {
      if (image.FromFfs && HasSection(image.Parsed, EFI_SECTION_RAW))
        throw formats::Error(
            image.Path +
            ": the firmware file already carries a DXE database image (its RAW section); drop " +
            (options.DxeImage.empty() ? "--pcd (use --pei-image for the PEI image)"
                                      : "--dxe-image"));
    }
  }
}

// Called after ReadDatabaseInputs, so a region file replaces the description's region as a whole:
// bytes, address and source.
void ReadVpdInput(const Options &options, RunInputs *in) {
  if (options.Vpd.empty()) return;
  try {
    in->VpdBytes = formats::ReadFile(options.Vpd);
  } catch (const formats::Error &e) {
    throw formats::Error(options.Vpd + ": cannot read the VPD region file: " + e.what());
  }
  // An empty region cannot be told from no region later, because CheckVpdCoverage takes size 0 to
  // mean that none is mapped.
  if (in->VpdBytes.empty()) throw formats::Error(options.Vpd + ": the VPD region file is empty");
  in->VpdAddress = options.VpdAddress;
  in->VpdSource = options.Vpd;
}

}  // namespace

const std::vector<uint8_t> &RunInputs::DxeForTallyman() const {
  // The function returns a reference, so the "no image" answer needs an object that outlives the
  // call. The other two results live inside this RunInputs.
  static const std::vector<uint8_t> kNone;
  if (!DxeImage.empty()) return DxeImage;
  const std::vector<uint8_t> *carried = CarriedDxeImage(Images);
  return carried != nullptr ? *carried : kNone;
}

const std::optional<std::string> &RunInputs::Refusal() const {
  // Two levels of optional are at work: the outer one tells whether the driver's checks have run,
  // the inner one holds the refusal or is empty on acceptance. The answer is kept, so both images
  // must be final before the first call; changing them afterwards would leave a stale verdict.
  if (!refusal_) refusal_ = DriverRefusal(PeiImage, DxeForTallyman());
  return *refusal_;
}

// The order matters: images, then databases, then the names found in them, then the variable file
// and script that use those names. A failure at any step throws, so the caller gets either a
// complete RunInputs or none.
RunInputs ReadInputs(const Options &options) {
  RunInputs inputs;
  RunInputs *in = &inputs;
  for (const std::string &path : options.Images) {
    ImageInput image = ReadImageInput(path);
    // The front end has already chosen the worker by width; this catches a worker that was started
    // directly with the wrong images.
    if (image.Machine != platform::HostPeMachine())
      throw formats::Error(
          path + ": an " + formats::PeMachineName(image.Machine) + " image cannot run in this " +
          formats::PeMachineName(platform::HostPeMachine()) +
          " worker (run it through efihost, which picks the worker; one run holds images of "
          "one width)");
    in->Images.push_back(std::move(image));
  }
  ReadDatabaseInputs(options, in);
  // A database a firmware file brings is held to what --dxe-image is: a file
  // that is no database image at all is refused here, anything else is the
  // driver's to judge.
  for (const ImageInput &image : in->Images) {
    const std::vector<uint8_t> *carried = CarriedDxe(image);
    if (carried == nullptr) continue;
    try {
      pcdimage::CheckIsDatabaseImage(*carried);
    } catch (const formats::Error &e) {
      throw formats::Error(image.Path + ": its RAW section: DXE image: " + e.what());
    }
  }
  // What the images say beyond the protocols, read once.
  DatabaseFacts facts = ReadDatabaseFacts(in->PeiImage, in->DxeForTallyman());
  // A reference into facts, which lives to the end of the function. The next line moves out the
  // catalog alone, so the names and VPD uses can still be read below.
  const ImageNames &names = facts.Names;
  in->Catalog = std::move(facts.Catalog);
  if (!options.Names.empty()) {
    std::map<std::string, EFI_GUID> given = ReadGuidNamesFile(options.Names);
    // insert leaves existing keys alone, so the order of these merges is the order of precedence:
    // description, names file, the images' own tables, then the built-in entry. If the description
    // and the names file both define a space, the description's GUID stays.
    in->GuidNames.insert(given.begin(), given.end());
  }
  // The images' own names, where the description or the names file gave none.
  in->GuidNames.insert(names.Spaces.begin(), names.Spaces.end());
  in->GuidNames.emplace("EFI_GLOBAL_VARIABLE", kGlobalVariableGuid);

  // Loaded once GuidNames is complete, because the file may give its vendors by name.
  if (!options.Variables.empty())
    in->Variables = LoadVariableFile(options.Variables, in->GuidNames);
  ReadVpdInput(options, in);
  // Images the driver refuses are never read, VPD values included.
  if (!facts.VpdUses.empty() && !in->Refusal())
    CheckVpdCoverage(facts.VpdUses, in->VpdAddress.value_or(0),
                     in->VpdAddress ? in->VpdBytes.size() : 0);

  if (!options.Smbios.empty()) {
    in->SmbiosPath = options.Smbios;
    in->SmbiosTablePath = options.SmbiosTable;
    // Read and checked here; placed in memory by Prepare.
    in->SmbiosUnchecked = options.SmbiosUnchecked;
    // This load keeps nothing but the entry point's form, for InputWarnings; a dump that cannot be
    // used fails here, before any platform exists.
    in->Smbios3x =
        LoadSmbiosDump(options.Smbios, options.SmbiosTable, options.SmbiosUnchecked)->From3x();
  }

  if (!options.Script.empty()) {
    std::string text = ReadScriptText(options.Script);
    in->ScriptSource = options.Script == "-" ? "<stdin>" : options.Script;
    ScriptContext context;
    // GUID names come from all the merged sources, but token names and external numbers from the
    // images' own tables alone, so images without names leave those two maps empty.
    context.GuidNames = in->GuidNames;
    context.TokenNames = names.Tokens;
    context.ExternalNames = names.Externals;
    in->Script = ParseScript(text, in->ScriptSource, context);
  }

  // Drivers first, then at most one application, last.
  for (size_t i = 0; i + 1 < in->Images.size(); ++i)
    if (IsApplication(Subsystem(in->Images[i].Pe)))
      throw formats::Error(in->Images[i].Path +
                           ": an EFI application starts after the drivers; give it last");
  return inputs;
}

// Conditions that are allowed but may surprise; nothing here stops the run.
std::vector<std::string> InputWarnings(const RunInputs &inputs) {
  std::vector<std::string> warnings;
  if (inputs.SmbiosUnchecked)
    warnings.push_back(inputs.SmbiosPath +
                       ": --smbios-unchecked: the structure table goes to the driver as it is, "
                       "unchecked; a broken table may make it read past the table or fault");
  if (inputs.Smbios3x)
    warnings.push_back(inputs.SmbiosPath +
                       ": an SMBIOS 3.x entry point; Gazetteer reads the 2.x form, so it is given "
                       "a 2.x entry point for the same table");
  // Suppose the map implies 5 PEI tokens: the DXE image's numbers then start at 6 or later, but
  // without a PEI image the driver counts from 1, so the map's numbers land on the wrong tokens.
  if (inputs.PeiImage.empty()) {
    std::optional<uint32_t> implied = ImpliedPeiTokenCount(inputs.DxeForTallyman());
    if (implied)
      warnings.push_back(
          "the DXE image's external map numbers its tokens after at least " +
          std::to_string(*implied) +
          " PEI tokens, but no PEI image is given (--pei-image), so Tallyman numbers the DXE "
          "tokens from 1 and external tokens resolve to other tokens' numbers");
  }
  return warnings;
}

HostRun::HostRun(const RunInputs &inputs) : inputs_(inputs) {}

HostRun::~HostRun() = default;

// Tells how many bytes from the address on can be read, by asking each memory range the run knows
// and keeping the largest answer; 0 means the address lies in none. Adjacent ranges are not
// joined, so the count stops at the end of a single range.
size_t HostRun::ReadableAt(const void *address) const {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  // For a range at 0x1000 of size 0x100, address 0x10F0 gives 0x10 and address 0x1100 gives 0.
  // Testing at >= start first keeps the unsigned subtraction from wrapping.
  auto within = [at](uintptr_t start, size_t size) -> size_t {
    return at >= start && at - start < size ? size - (at - start) : 0;
  };
  size_t readable = within(reinterpret_cast<uintptr_t>(hob_list_), hob_list_size_);
  if (smbios_table_)
    readable = std::max(readable, within(static_cast<uintptr_t>(smbios_table_->EntryPointAddress()),
                                         smbios_table_->Size()));
  // Callbacks receive values the driver keeps on the stack it runs on, ours.
  // (Finding the stack reads /proc/self/maps, so it is done once.)
  static const std::pair<uintptr_t, size_t> stack = [] {
    std::pair<uintptr_t, size_t> range{0, 0};
    pthread_attr_t attributes;
    // This measures the stack of the thread that makes the first call, and the static keeps it for
    // later calls, so callers should stay on the thread that runs the images. If either query
    // fails, the range stays empty and matches no address.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void *base = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attributes, &base, &size) == 0)
        range = {reinterpret_cast<uintptr_t>(base), size};
      pthread_attr_destroy(&attributes);
    }
    return range;
  }();
  readable = std::max(readable, within(stack.first, stack.second));
  if (vpd_)
    readable = std::max(readable, within(static_cast<uintptr_t>(vpd_->Address()), vpd_->Size()));
  for (const platform::LoadedPeImage &image : loaded_)
    readable = std::max(readable, within(reinterpret_cast<uintptr_t>(image.Base), image.Size));
  const auto &blocks = plat_->Boot().Blocks();
  // Blocks are ordered by start address, so upper_bound finds the first one starting after the
  // address, and the one before it is the sole candidate. With blocks at 0x1000 and 0x2000,
  // address 0x1800 finds 0x2000 and steps back to 0x1000. If begin() is returned, no block starts
  // at or below the address.
  auto block = blocks.upper_bound(const_cast<void *>(address));
  if (block != blocks.begin()) {
    --block;
    readable =
        std::max(readable, within(reinterpret_cast<uintptr_t>(block->first), block->second.Size));
  }
  return readable;
}

// Returns the fault's description, or nothing when the body ran to its end. Labels are matched to
// loaded_ by position, which holds because Prepare loads the images in input order.
std::optional<std::string> HostRun::Guarded(const std::function<void()> &body) {
  Fault fault = RunGuarded(body);
  if (!fault.Happened) return std::nullopt;
  faulted_ = true;
  std::vector<std::string> labels;
  for (const ImageInput &image : inputs_.Images) labels.push_back(image.Label);
  return FaultText(fault, loaded_, labels);
}

// Builds the contents of the firmware volume: each firmware file as given, plus one made here when
// the DXE image came from the options. names grows in step with files and serves the duplicate
// check at the end.
std::vector<std::vector<uint8_t>> HostRun::VolumeFiles() const {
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
    // The first bare image that contains the GUID is taken; firmware files are passed over, since
    // they carry a name of their own.
    for (const ImageInput &image : inputs_.Images)
      if (!image.FromFfs && driver == nullptr && ContainsBytes(image.Pe, PCD_DRIVER_FILE_GUID))
        driver = &image;
    std::vector<uint8_t> file;
    if (driver != nullptr) {
      try {
        file = pcdimage::BuildDriverFfs(driver->Pe, inputs_.DxeImage, Stem(driver->Label));
      } catch (const formats::Error &) {
        throw formats::Error("the DXE database image is too large for a firmware file");
      }
    } else {
      // With no such driver among the images, the database still gets a file under the driver's
      // name, holding the image and a display name but no code.
      file = formats::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER,
                                   {{EFI_SECTION_RAW, inputs_.DxeImage},
                                    {EFI_SECTION_USER_INTERFACE,
                                     formats::UserInterfaceSectionData("PcdDatabase")}});
    }
    files.push_back(file);
    names.emplace_back(PCD_DRIVER_FILE_GUID, "the DXE database image");
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // Comparing each file with the earlier ones covers every pair once. File names must be unique,
    // as a firmware volume file is looked up by its GUID.
    for (size_t j = 0; j < i; ++j) {
      if (formats::GuidEqual(names[i].first, names[j].first))
        throw formats::Error(names[i].second + " and " + names[j].second +
                             " both make the firmware file " + GuidText(names[i].first));
    }
  }
  return files;
}

// Puts everything an image may look for in place before any of them runs: protocols, variables,
// VPD memory, HOBs and the firmware volume. Images are loaded last and not started here.
void HostRun::Prepare() {
  plat_ = std::make_unique<platform::Platform>();
  smbios_ = std::make_unique<platform::SmbiosDatabaseModel>(*plat_);
  smbios_->Install();
  hii_ = std::make_unique<platform::HiiDatabaseModel>(*plat_);
  hii_->Install();

  for (const platform::Variable &variable : inputs_.Variables)
    plat_->Variables().Put(variable.Name, variable.Vendor, variable.Attributes, variable.Data);

  // The images read VPD values from absolute addresses, so the bytes must sit at exactly the given
  // address.
  if (inputs_.VpdAddress)
    vpd_ = MapRegion(inputs_.VpdSource, *inputs_.VpdAddress, inputs_.VpdBytes);

  formats::HobListBuilder hobs;
  // The HOB gets the image in its run-time form, with the zero-fill area that the file leaves out.
  if (!inputs_.PeiImage.empty())
    hobs.AddGuidHob(PCD_DATABASE_HOB_GUID, pcdimage::RunTimeImage(inputs_.PeiImage));
  if (!inputs_.SmbiosPath.empty()) {
    smbios_table_ =
        LoadSmbiosDump(inputs_.SmbiosPath, inputs_.SmbiosTablePath, inputs_.SmbiosUnchecked);
    uint64_t address = smbios_table_->EntryPointAddress();
    std::vector<uint8_t> data(8);
    // Stores the address low byte first in 8 bytes, in a 32-bit worker too: 0x12345678 becomes 78
    // 56 34 12 00 00 00 00.
    for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(address >> (8 * i));
    hobs.AddGuidHob(SMBIOS_TABLE_GUID, data);
  }
  hob_list_ = static_cast<const uint8_t *>(plat_->PublishHobList(hobs));
  // The list is built again just for its length, which ReadableAt needs as the bound.
  hob_list_size_ = hobs.Build().size();

  std::vector<std::vector<uint8_t>> files = VolumeFiles();
  // Without files no volume is created, and the images are loaded with a null device handle.
  EFI_HANDLE device = files.empty() ? nullptr : plat_->AddFirmwareVolume(std::move(files));

  for (const ImageInput &image : inputs_.Images) {
    try {
      // loaded_[i] must belong to inputs_.Images[i], as StartImages and Guarded index them
      // together; a failed load throws, so no gap can arise.
      loaded_.push_back(platform::LoadPeImage(*plat_, image.Pe, device));
    } catch (const formats::Error &e) {
      throw formats::Within(image.Path + (image.FromFfs ? ": PE32 section" : ""), e);
    }
  }
}

// Registers all planned service failures before the first image starts, then runs the images in
// order. An image that returns an error or faults does not end the loop, so later ones still run
// and get an observation.
void HostRun::StartImages(const std::vector<FaultOption> &faults) {
  for (const FaultOption &fault : faults)
    plat_->Boot().AddFault(platform::FaultPlan{fault.Service, fault.Nth, false, fault.Status, 0});
  for (size_t i = 0; i < loaded_.size(); ++i) {
    ImageObservation seen;
    seen.Label = inputs_.Images[i].Label;
    seen.Machine = loaded_[i].Machine;
    seen.Subsystem = loaded_[i].Subsystem;
    seen.ImageHandle = loaded_[i].ImageHandle;
    const ImageInput &image = inputs_.Images[i];
    // A firmware file is recognised by its name, a bare image by containing the GUID, the same
    // test VolumeFiles uses to pick the driver.
    seen.PcdDriver = image.FromFfs ? formats::GuidEqual(image.Parsed.Name, PCD_DRIVER_FILE_GUID)
                                   : ContainsBytes(image.Pe, PCD_DRIVER_FILE_GUID);
    seen.ReadsSmbiosTable = ContainsBytes(image.Pe, SMBIOS_TABLE_GUID);
    std::vector<EFI_HANDLE> before = plat_->Boot().Handles();
    // Counts taken before and after the start mark what was added in between, end excluded: with 3
    // records before and 5 after, records 3 and 4 belong to this image. That includes anything
    // earlier drivers add while it is starting.
    seen.SmbiosFirst = smbios_->Records().size();
    seen.HiiFirst = hii_->Lists().size();
    seen.StringCallsFirst = hii_->StringCalls().size();
    size_t console_first = plat_->ConsoleText().size();
    // On a fault the assignment to Status is skipped, so Fault has to be looked at before Status
    // means anything.
    seen.Fault = Guarded([&] { seen.Status = platform::StartPeImage(*plat_, loaded_[i]); });
    seen.Console = plat_->ConsoleText().substr(console_first);
    seen.SmbiosEnd = smbios_->Records().size();
    seen.HiiEnd = hii_->Lists().size();
    seen.StringCallsEnd = hii_->StringCalls().size();
    std::set<EFI_HANDLE> old(before.begin(), before.end());
    // Handles made while loading are already in the earlier snapshot, so what remains are those
    // that appeared during this start and still exist after it.
    for (EFI_HANDLE handle : plat_->Boot().Handles())
      if (old.count(handle) == 0) seen.NewHandles.push_back(handle);
    observations_.push_back(seen);
  }
}

}  // namespace efihost
