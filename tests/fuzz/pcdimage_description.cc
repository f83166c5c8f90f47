// pcdimage's description reader: the bytes are a JSON description. A
// description it cannot use must be refused with formats::Error (any other
// exception, or a crash, is a finding); one it accepts must build images the
// driver's verifier accepts too.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/error.h"
#include "pcd/verify_host.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/pcdimage/pcdimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const nlohmann::json description = nlohmann::json::parse(data, data + size, nullptr, false);
  if (description.is_discarded()) return 0;  // not JSON: the library's business
  pcdimage::ImagePair images;
  try {
    images = pcdimage::BuildImages(description);
  } catch (const formats::Error &e) {
    FUZZ_CHECK(*e.what() != '\0', "a refusal without a message");
    return 0;
  }
  const std::vector<uint8_t> pei = pcdimage::RunTimeImage(images.Pei);
  VerifyFinding finding{};
  const EFI_STATUS status =
      DeliveryVerify(pei.data(), pei.size(), images.Dxe.data(), images.Dxe.size(), &finding);
  FUZZ_CHECK(status == EFI_SUCCESS,
             "built images the driver refuses: " + VerifyFindingText(finding));
  return 0;
}
