// The VPD region: file contents mapped at the absolute address the database
// image's VPD offsets point to (they are 32-bit addresses).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace efihost {

class MappedRegion {
 public:
  ~MappedRegion();
  uint64_t Address() const { return address_; }
  size_t Size() const { return size_; }

 private:
  friend std::unique_ptr<MappedRegion> MapRegion(const std::string &, uint64_t,
                                                 const std::vector<uint8_t> &);
  uint64_t address_ = 0;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

// Maps `bytes` at exactly `address` without disturbing any existing mapping.
// `what` names the source in messages; throws formats::Error when the region
// cannot lie there.
std::unique_ptr<MappedRegion> MapRegion(const std::string &what, uint64_t address,
                                        const std::vector<uint8_t> &bytes);

}  // namespace efihost
