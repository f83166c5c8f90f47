// The structure-aware mutator for targets whose input is a flag byte, a PEI
// and a DXE image and the operations after them.
#include "tests/fuzz/pcd_mutator.h"

FUZZ_PCD_STRUCTURED_MUTATOR(::fuzz_pcd::Framing::Pair)
