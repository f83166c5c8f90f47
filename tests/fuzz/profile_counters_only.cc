// Linked into the fuzz programs of a FUZZ_WORK_COUNT build: defining the
// profile runtime's hook symbol keeps its start-up and exit code out, so the
// counters are there to be summed (resource_bounds.h) and no profile file is
// written. A coverage build (scripts/coverage.sh, or a service's) leaves this
// file out.
extern "C" {
int __llvm_profile_runtime = 0;
}
