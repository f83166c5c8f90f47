// golden_run: runs one golden case (a JSON document: PEI and DXE images,
// VPD region, variable store, operation list) on a fresh platform and
// prints its canonical transcript.
//
//   golden_run [--driver host|image] [--image PATH] CASE.json|-
//
// `host` (the default) is the host build of Tallyman's sources; `image` the
// current build's Tallyman image of this process's width (the rig's
// DriverImagePath); `--image`
// loads the given image instead.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/pe_loader.h"
#include "formats/error.h"
#include "formats/text_encoding.h"
#include "tests/pcd_golden/places.h"
#include "tests/pcd_golden/session.h"
#include "tests/pcd_rig/rig.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"
#include "tools/efihost/vpd_region.h"
#include "tools/pcdimage/pcdimage.h"

namespace {

// Returns 2, the same exit code as an unreadable case, a failed mapping or an image that does not
// load, so a caller can tell these from a finished run.
int Usage() {
  std::cerr << "usage: golden_run [--driver host|image] [--image PATH] CASE.json|-\n";
  return 2;
}

// A null or otherwise non-string field gives no bytes, so an absent image or empty data needs no
// special case in the callers.
std::vector<uint8_t> HexField(const nlohmann::json &value) {
  std::vector<uint8_t> bytes;
  if (value.is_string()) efihost::ParseHexBytes(value.get<std::string>(), &bytes);
  return bytes;
}

// The parser is told not to throw: bad JSON comes back as a discarded value and is reported as
// false, like a file that cannot be opened.
bool ReadCase(const std::string &path, nlohmann::json *out) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  *out = nlohmann::json::parse(text, nullptr, false);
  return !out->is_discarded();
}

void LoadVariables(platform::Platform &plat, const nlohmann::json &variables) {
  // Each entry needs all four keys, because looking up a missing key in a const JSON object does
  // not create it.
  for (const auto &v : variables) {
    std::u16string name = formats::Utf8ToUcs2(v["name"].get<std::string>());
    EFI_GUID vendor{};
    efihost::ParseGuidText(v["vendor"].get<std::string>(), &vendor);
    plat.Variables().Put(name, vendor, v["attributes"].get<uint32_t>(), HexField(v["data"]));
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string driver = "host", image_path, case_path;
  // Later options win: --image selects the image driver, but a --driver host after it selects the
  // host build again. An option without its value falls through to the usage message.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--driver" && i + 1 < argc) {
      driver = argv[++i];
    } else if (arg == "--image" && i + 1 < argc) {
      image_path = argv[++i];
      driver = "image";
    } else if (case_path.empty() && (arg == "-" || arg[0] != '-')) {
      case_path = arg;
    } else {
      return Usage();
    }
  }
  if (case_path.empty() || (driver != "host" && driver != "image")) return Usage();
  if (driver == "image" && image_path.empty()) image_path = pcd_test::DriverImagePath();

  nlohmann::json c;
  if (!ReadCase(case_path, &c)) {
    std::cerr << "golden_run: " << case_path << ": not a readable JSON case\n";
    return 2;
  }

  // VPD offsets are absolute addresses: the region goes exactly where the
  // description put it.
  std::unique_ptr<efihost::MappedRegion> region;
  // Both stay 0 when the case has no VPD region and are passed on like that.
  uint64_t vpd_base = 0;
  size_t vpd_size = 0;
  if (c.contains("vpd")) {
    vpd_base = c["vpd"]["base"].get<uint64_t>();
    std::vector<uint8_t> bytes = HexField(c["vpd"]["bytes"]);
    vpd_size = bytes.size();
    try {
      // The region is declared before the rig and so is destroyed after it: the addresses stay
      // mapped for as long as the driver can use them.
      region = efihost::MapRegion("vpd", vpd_base, bytes);
    } catch (const formats::Error &e) {
      std::cerr << "golden_run: " << e.what() << "\n";
      return 2;
    }
  }

  pcd_test::Rig rig(driver == "host" ? pcd_test::Driver::Host : pcd_test::Driver::Image,
                    image_path);
  pcd_test::Delivery delivery;
  delivery.DxeSection = HexField(c["dxe"]);
  size_t pei_size = 0;
  // Looking up a missing key here yields null, so a case may leave "pei" out; the driver then
  // starts without a PEI HOB.
  if (!c["pei"].is_null()) {
    delivery.PeiHobData = pcdimage::RunTimeImage(HexField(c["pei"]));
    // Measured after the conversion, as this is the image the driver gets.
    pei_size = delivery.PeiHobData->size();
  }
  EFI_STATUS status = rig.Start(delivery);
  // A load error in image mode says nothing about the case, so it goes to stderr and stays out of
  // the transcript.
  if (status == EFI_LOAD_ERROR && driver == "image") {
    std::cerr << "golden_run: could not load " << image_path << "\n";
    return 2;
  }
  std::cout << "start "
            << "status=" << efihost::StatusName(status) << " pcd=" << (rig.Pcd != nullptr)
            << " token=" << (rig.Token != nullptr) << " pcdinfo=" << (rig.PcdInfo != nullptr)
            << " tokeninfo=" << (rig.TokenInfo != nullptr) << "\n";
  // A start that publishes no protocols is a valid result: its start line is the whole transcript
  // and the exit code is 0.
  if (rig.Pcd == nullptr || rig.Token == nullptr) return 0;

  // Stored only after the start, so the driver starts up with none of the case's variables
  // present.
  LoadVariables(rig.Plat(), c["variables"]);
  pcd_golden::Places places;
  // Must come before the session, which is handed the places learnt here.
  places.Learn(rig.Plat(), rig.PeiHobImage(), pei_size, delivery.DxeSection, vpd_base, vpd_size);
  pcd_golden::RunSession(rig, places, c["ops"], std::cout);
  // Printed after the operations, so the transcript shows the store as they left it.
  pcd_golden::PrintVariables(rig.Plat(), std::cout);
  for (const std::string &misuse : rig.Plat().Misuse()) std::cout << "misuse " << misuse << "\n";
  return 0;
}
