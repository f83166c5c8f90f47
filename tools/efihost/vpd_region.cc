/*
 * Places the bytes of a VPD region at a fixed address in this process, so that code holding that
 * address can read them. MapRegion maps the whole pages around the range and copies the bytes in;
 * the returned MappedRegion unmaps them when destroyed.
 */
#include "tools/efihost/vpd_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/error.h"
#include "tools/efihost/text_util.h"

namespace efihost {

MappedRegion::~MappedRegion() {
  // Rounds the address down as MapRegion did, since munmap needs the start of the page.
  if (mapped_ != 0)
    munmap(reinterpret_cast<void *>(
               static_cast<uintptr_t>(address_ & ~uint64_t(getpagesize() - 1))),
           mapped_);
}

std::unique_ptr<MappedRegion> MapRegion(const std::string &what, uint64_t address,
                                        const std::vector<uint8_t> &bytes) {
  if (bytes.empty()) throw formats::Error(what + ": the VPD region is empty");
  if (address == 0 || address + bytes.size() > 0x100000000ull)
    throw formats::Error(what + ": the VPD region at " + Hex(address) + " (" + Hex(bytes.size()) +
                         " bytes) must lie above 0 and below 4 GiB");
  uint64_t page = static_cast<uint64_t>(getpagesize());
  uint64_t start = address & ~(page - 1);
  // With 4 KiB pages, 0x20 bytes at 0xFFF0 start at page 0xF000 and need 0x2000 bytes.
  size_t length = static_cast<size_t>((address + bytes.size() - start + page - 1) & ~(page - 1));
  void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(start));
  void *got = mmap(want, length, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // Kernels that do not know MAP_FIXED_NOREPLACE take the address as a hint, so a mapping placed
  // elsewhere also counts as failure.
  if (got == MAP_FAILED || got != want) {
    int code = errno;
    if (got != MAP_FAILED) munmap(got, length);
    throw formats::Error(what + ": cannot map the VPD region at " + Hex(address) + ": " +
                         (code == EEXIST
                              ? std::string("the address range is already in use in this process")
                              : std::string(std::strerror(code))));
  }
  std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(address)), bytes.data(),
              bytes.size());
  auto region = std::unique_ptr<MappedRegion>(new MappedRegion());
  region->address_ = address;
  region->size_ = bytes.size();
  region->mapped_ = length;
  return region;
}

}  // namespace efihost
