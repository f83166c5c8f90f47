// What every fuzz target shares: an invariant check that stops the run with a
// message (a libFuzzer finding, or a failed replay test), and a reader that
// splits the input bytes into the pieces a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

[[noreturn]] inline void Violated(const char *what, const char *file, int line,
                                  const std::string &detail) {
  std::fprintf(stderr, "%s:%d: invariant violated: %s %s\n", file, line, what, detail.c_str());
  std::abort();
}

inline std::string Detail() { return ""; }
inline std::string Detail(const std::string &text) { return text; }

// Consumes the input from the front; once it runs out every read yields zeros
// or nothing, so a short input is still a valid (if dull) case.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - used_; }
  uint8_t U8() { return used_ < size_ ? data_[used_++] : 0; }
  uint16_t U16() { return uint16_t(U8() | U8() << 8); }
  uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
  // Up to `count` bytes.
  std::vector<uint8_t> Bytes(size_t count) {
    size_t take = count < Remaining() ? count : Remaining();
    std::vector<uint8_t> bytes(data_ + used_, data_ + used_ + take);
    used_ += take;
    return bytes;
  }
  // A piece whose length comes first, as a 16-bit number.
  std::vector<uint8_t> Piece() { return Bytes(U16()); }
  std::vector<uint8_t> Rest() { return Bytes(Remaining()); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace fuzz

// FUZZ_CHECK(condition) or FUZZ_CHECK(condition, detail text).
#define FUZZ_CHECK(condition, ...)                                                   \
  do {                                                                               \
    if (!(condition))                                                                \
      ::fuzz::Violated(#condition, __FILE__, __LINE__, ::fuzz::Detail(__VA_ARGS__)); \
  } while (0)
