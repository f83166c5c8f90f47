/*
 * Turns a PEI and DXE database image pair into the facts a run needs: decoded dumps, name tables,
 * token kinds, VPD addresses and the driver's verdict. DumpDatabase decodes the pair once;
 * NamesOfImages, CatalogOfImages and VpdUses then walk those dumps, passing over a dump that has
 * no tokens. The result of VpdUses goes to CheckVpdCoverage, which throws at the first value
 * outside the mapped region. ReadDatabaseImageFile, ImpliedPeiTokenCount and DriverRefusal work on
 * files or raw image bytes instead. No state is kept between calls.
 */
#include "tools/efihost/database_images.h"

#include <algorithm>

#include "formats/error.h"
#include "pcd/image_format.h"
#include "pcd/verify_host.h"
#include "formats/file.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"
#include "tools/pcdimage/pcdimage.h"

namespace efihost {
namespace {

using nlohmann::json;

std::string TokenName(const json &token) {
  if (!token.contains("names")) return "";
  return token["names"]["space"].get<std::string>() + "." +
         token["names"]["token"].get<std::string>();
}

// Storage without a VpdHead.Offset adds nothing, so the caller need not check for it first.
void AddUse(const json &token, const json &storage, std::optional<uint8_t> sku,
            std::vector<VpdUse> *out) {
  if (!storage.contains("VpdHead.Offset")) return;
  VpdUse use;
  use.TokenNumber = token["token_number"].get<uint64_t>();
  use.Name = TokenName(token);
  use.Sku = sku;
  use.Address = storage["VpdHead.Offset"].get<uint64_t>();
  use.Size = storage["vpd_size"].get<uint64_t>();
  out->push_back(use);
}

// A token's own storage is recorded without a SKU, and storage inside an element under that
// element's id. A token with elements 0 and 2 therefore gives two uses with the same token number.
void CollectUses(const json &dump, std::vector<VpdUse> *out) {
  if (!dump.contains("tokens")) return;
  for (const json &token : dump["tokens"]) {
    if (!token.contains("kind") || token["kind"] != "VPD") continue;
    if (token.contains("storage")) AddUse(token, token["storage"], std::nullopt, out);
    if (token.contains("elements"))
      for (const json &element : token["elements"])
        if (element.contains("storage"))
          AddUse(token, element["storage"], element["id"].get<uint8_t>(), out);
  }
}

}  // namespace

std::vector<json> DumpDatabase(const std::vector<uint8_t> &pei, const std::vector<uint8_t> &dxe) {
  std::vector<json> dumps;
  uint32_t pei_count = 0;
  if (!pei.empty()) {
    dumps.push_back(pcdimage::DumpImage(pei, pcdimage::DumpOptions{0}));
    if (dumps.back().contains("header"))
      pei_count = dumps.back()["header"]["TokenCount"].get<uint32_t>();
  }
  // The DXE tokens are numbered after the PEI ones: a PEI TokenCount of 12 is handed on as 12.
  // Without a PEI image, or without a header in its dump, the count stays 0.
  if (!dxe.empty()) dumps.push_back(pcdimage::DumpImage(dxe, pcdimage::DumpOptions{pei_count}));
  return dumps;
}

ImageNames NamesOfImages(const std::vector<json> &dumps) {
  ImageNames names;
  // Bare names are collected aside, because whether one is unique is known only when the last dump
  // has been walked.
  std::map<std::string, int> bare_uses;
  std::map<std::string, uint64_t> bare;
  for (const json &dump : dumps) {
    if (!dump.contains("tokens")) continue;
    for (const json &token : dump["tokens"]) {
      if (!token.contains("names")) continue;
      std::string space = token["names"]["space"].get<std::string>();
      std::string name = token["names"]["token"].get<std::string>();
      uint64_t number = token["token_number"].get<uint64_t>();
      names.Tokens[space + "." + name] = number;
      bare[name] = number;
      ++bare_uses[name];
      if (!token.contains("external")) continue;
      for (const json &entry : token["external"]) {
        if (!entry.contains("space_guid")) continue;
        EFI_GUID guid{};
        if (!ParseGuidText(entry["space_guid"].get<std::string>(), &guid)) continue;
        // emplace keeps the GUID first met for a space. A later entry with another GUID still adds
        // its external numbers under its own key.
        names.Spaces.emplace(space, guid);
        std::string key = GuidText(guid) + "/";
        uint64_t external = entry["ExternalToken"].get<uint64_t>();
        names.Externals[key + name] = external;
        names.Externals[key + space + "." + name] = external;
      }
    }
  }
  // With A.X and B.X the count for X is 2 and the bare form is left out, so a script cannot pick
  // one of them by accident. A name counted once is added with its single number.
  for (const auto &entry : bare)
    if (bare_uses[entry.first] == 1) names.Tokens.emplace(entry.first, entry.second);
  return names;
}

ImageCatalog CatalogOfImages(const std::vector<json> &dumps) {
  ImageCatalog catalog;
  for (const json &dump : dumps) {
    if (!dump.contains("tokens")) continue;
    for (const json &token : dump["tokens"]) {
      if (!token.contains("kind")) continue;
      uint64_t number = token["token_number"].get<uint64_t>();
      TokenFacts facts;
      std::string kind = token["kind"].get<std::string>();
      // Whatever is not DATA, STRING or VPD is classed as HII.
      facts.Kind = kind == "DATA"     ? "data"
                   : kind == "STRING" ? "string"
                   : kind == "VPD"    ? "VPD"
                                      : "HII";
      if (token.contains("SkuIdList"))
        for (const json &id : token["SkuIdList"]) facts.Skus.push_back(id.get<uint8_t>());
      catalog.Tokens[number] = facts;
      if (!token.contains("external")) continue;
      for (const json &entry : token["external"])
        if (entry.contains("space_guid"))
          catalog.ExternalNumbers[entry["space_guid"].get<std::string>() + "/" +
                                  Hex(entry["ExternalToken"].get<uint64_t>())] = number;
    }
  }
  return catalog;
}

// Both steps rethrow with the path and `which` in front, so the message tells an unreadable file
// from one that is no database image.
std::vector<uint8_t> ReadDatabaseImageFile(const std::string &path, const char *which) {
  std::vector<uint8_t> bytes;
  try {
    bytes = formats::ReadFile(path);
  } catch (const formats::Error &e) {
    throw formats::Error(path + ": cannot read the " + which + " database image: " + e.what());
  }
  try {
    pcdimage::CheckIsDatabaseImage(bytes);
  } catch (const formats::Error &e) {
    throw formats::Error(path + ": " + which + " image: " + e.what());
  }
  return bytes;
}

std::optional<uint32_t> ImpliedPeiTokenCount(const std::vector<uint8_t> &dxe) {
  // An empty or truncated image gives no answer and is not handed to the decoder.
  if (dxe.size() < PCD_HEADER_SIZE) return std::nullopt;
  json dump = pcdimage::DumpImage(dxe);
  if (!dump.contains("numbering") || dump["numbering"]["source"] != "external map")
    return std::nullopt;
  return dump["numbering"]["pei_token_count"].get<uint32_t>();
}

std::optional<std::string> DriverRefusal(const std::vector<uint8_t> &pei,
                                         const std::vector<uint8_t> &dxe) {
  if (dxe.empty()) return std::nullopt;
  VerifyFinding finding{};
  // The check runs on the run-time form of the PEI image, the same form HostRun::Prepare puts in
  // the HOB, so the verdict is about the bytes the driver will get.
  std::vector<uint8_t> delivered = pcdimage::RunTimeImage(pei);
  EFI_STATUS status = DeliveryVerify(pei.empty() ? nullptr : delivered.data(), delivered.size(),
                                     dxe.data(), dxe.size(), &finding);
  // EFI_ERROR looks at the top bit of the status, so a warning code counts as acceptance.
  if (!EFI_ERROR(status)) return std::nullopt;
  return StatusName(status) + ": " + VerifyFindingText(finding);
}

std::vector<VpdUse> VpdUses(const std::vector<json> &dumps) {
  std::vector<VpdUse> uses;
  for (const json &dump : dumps) CollectUses(dump, &uses);
  return uses;
}

void CheckVpdCoverage(const std::vector<VpdUse> &uses, uint64_t base, uint64_t size) {
  for (const VpdUse &use : uses) {
    // The end may touch the end of the region: with base 0x1000 and size 0x100, 8 bytes at 0x10f8
    // end at 0x1100 and pass, while 9 bytes there do not.
    if (size != 0 && use.Address >= base && use.Address + use.Size <= base + size) continue;
    std::string token = "token " + std::to_string(use.TokenNumber);
    if (!use.Name.empty()) token += " (" + use.Name + ")";
    if (use.Sku) token += " SKU " + std::to_string(*use.Sku);
    // The region is shown with its last byte included, so the same example reads 0x1000..0x10ff.
    std::string where = size == 0
                            ? "no VPD region is mapped (give --vpd FILE --vpd-address ADDR)"
                            : "the VPD region covers " + Hex(base) + ".." + Hex(base + size - 1);
    throw formats::Error(token + " reads its VPD value at " + Hex(use.Address) + " (" +
                         std::to_string(use.Size) + " bytes), but " + where);
  }
}

}  // namespace efihost
