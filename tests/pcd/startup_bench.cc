// Starts the loaded Tallyman image once on database images read from files,
// with nothing listed or run around it, so that scripts/measure.sh can count
// the start-up's instructions under callgrind for any image, also one whose
// full listing would be huge. Exit status 0 when the driver started.
// Usage: pcd_startup_bench TALLYMAN.efi DXE.img [PEI.img]
#include <cstdio>

#include "formats/file.h"
#include "tests/pcd_rig/rig.h"

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s TALLYMAN.efi DXE.img [PEI.img]\n", argv[0]);
    return 2;
  }
  pcd_test::Delivery delivery;
  delivery.DxeSection = formats::ReadFile(argv[2]);
  if (argc == 4) delivery.PeiHobData = pcdimage::RunTimeImage(formats::ReadFile(argv[3]));
  pcd_test::Rig rig(pcd_test::Driver::Image, argv[1]);
  EFI_STATUS status = rig.Start(delivery);
  std::printf("start-up: 0x%llx\n", static_cast<unsigned long long>(status));
  return status == EFI_SUCCESS ? 0 : 1;
}
