// Tallyman's start-up verifier on hostile images, alone (the start-up target
// runs it too, but a thousand times slower). Input: a flag byte (PEI HOB
// present), then the PEI HOB data and the DXE section, each a 16-bit length
// and its bytes (zero-fill areas kept small, see pcd_input.h). The verdict
// must be consistent with its finding, a refusal must say why in words, and
// its work must stay within a budget linear in the images' bytes.
#include <string>
#include <vector>

#include "pcd/verify_host.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/pcd_input.h"
#include "tests/fuzz/resource_bounds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.U8();
  const std::vector<uint8_t> pei = fuzz_pcd::WithSmallZeroFill(input.Piece());
  const std::vector<uint8_t> dxe = fuzz_pcd::WithSmallZeroFill(input.Piece());
  // Each piece in a block of its own, so a read past its end is caught.
  std::vector<uint8_t> *pei_copy = new std::vector<uint8_t>(pei);
  std::vector<uint8_t> *dxe_copy = new std::vector<uint8_t>(dxe);
  VerifyFinding finding{};
  const fuzz::WorkMeter work;
  const EFI_STATUS status =
      DeliveryVerify((flags & 1) != 0 ? nullptr : pei_copy->data(), pei_copy->size(),
                     dxe_copy->data(), dxe_copy->size(), &finding);
  const uint64_t done = work.Done(), bound = fuzz_pcd::StartUpWorkBound(pei, dxe);
  fuzz::Show("verifier work", done, bound, pei.size() + dxe.size());
  FUZZ_CHECK(done <= bound, "the verifier's work grows faster than the images: " +
                                fuzz::Figures(done, bound, pei.size() + dxe.size()));
  FUZZ_CHECK(status == EFI_SUCCESS || EFI_ERROR(status));
  FUZZ_CHECK((status == EFI_SUCCESS) == (finding.Fault == VERIFY_CONSISTENT),
             "status " + std::to_string(status) + " with finding " + std::to_string(finding.Fault));
  FUZZ_CHECK(finding.Fault < VERIFY_FAULT_COUNT);
  if (EFI_ERROR(status)) FUZZ_CHECK(!VerifyFindingText(finding).empty());
  // The verifier only reads what it is given.
  FUZZ_CHECK(*pei_copy == pei && *dxe_copy == dxe, "the verifier wrote its input");
  delete pei_copy;
  delete dxe_copy;
  return 0;
}
