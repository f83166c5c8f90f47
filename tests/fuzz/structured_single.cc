// The structure-aware mutator for targets whose input is one database image.
#include "tests/fuzz/pcd_mutator.h"

FUZZ_PCD_STRUCTURED_MUTATOR(::fuzz_pcd::Framing::Single)
