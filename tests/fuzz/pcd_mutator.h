// The structure-aware mutator of the Tallyman targets' inputs: the database
// images in an input are taken apart (pcd_image_model.h), changed where a
// builder would decide something (tokens added, dropped, reordered; a kind,
// width, SKU list or size run changed; a head, list, name or value shared;
// GUIDs and map pairs duplicated; names grown) and laid out again, most of
// the time consistently, otherwise with one inconsistency on purpose (an
// offset at another table, the header or the end; a count or size off; the
// PEI and DXE numbering mixed). Bytes that cannot be taken apart get
// libFuzzer's byte mutation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_pcd {

// How the images sit in a target's input.
enum class Framing {
  Pair,   // a flag byte, the PEI and DXE images (16-bit length each), then the rest
  Single  // the bytes are one image
};

size_t MutateInput(Framing framing, uint8_t *data, size_t size, size_t max_size, unsigned seed);
size_t CrossOverInputs(Framing framing, const uint8_t *a, size_t a_size, const uint8_t *b,
                       size_t b_size, uint8_t *out, size_t max_out, unsigned seed);

}  // namespace fuzz_pcd

// Defines libFuzzer's mutator hooks for a target whose input has `framing`.
#define FUZZ_PCD_STRUCTURED_MUTATOR(framing)                                                     \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,         \
                                            unsigned seed) {                                     \
    return ::fuzz_pcd::MutateInput(framing, data, size, max_size, seed);                         \
  }                                                                                              \
  extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t *a, size_t a_size, const uint8_t *b, \
                                              size_t b_size, uint8_t *out, size_t max_out,       \
                                              unsigned seed) {                                   \
    return ::fuzz_pcd::CrossOverInputs(framing, a, a_size, b, b_size, out, max_out, seed);       \
  }
