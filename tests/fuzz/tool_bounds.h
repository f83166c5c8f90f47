// The tools' readers: what they print and the memory they take grow in
// proportion to their input, with room for fixed text. A reader that
// decodes a shared head or name again for each user, or prints a value in
// full however long, leaves these behind on inputs of a few hundred bytes.
#pragma once

#include <cstddef>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/resource_bounds.h"

namespace fuzz {

// A dump lists every element of a token's SKU list, up to 255 for one
// 4-byte token table entry: the readers reach about 540 bytes of text per
// image byte, where the faults this catches made 2,000 to 30,000.
constexpr size_t kToolOutputBase = 16 * 1024;
constexpr size_t kToolOutputPerByte = 1024;
constexpr size_t kToolMemoryBase = 32 << 20;
constexpr size_t kToolMemoryPerByte = 4096;

inline void CheckToolOutput(size_t output, size_t input) {
  const size_t bound = kToolOutputBase + kToolOutputPerByte * input;
  Show("output bytes", output, bound, input);
  FUZZ_CHECK(output <= bound,
             "output grows faster than the input: " + Figures(output, bound, input));
}

inline void CheckToolMemory(const HeapMeter &heap, size_t input) {
  const size_t bound = kToolMemoryBase + kToolMemoryPerByte * input;
  Show("peak heap bytes", heap.Peak(), bound, input);
  FUZZ_CHECK(heap.Peak() <= bound,
             "memory grows faster than the input: " + Figures(heap.Peak(), bound, input));
}

}  // namespace fuzz
