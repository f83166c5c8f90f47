// The slowness and size oracles: a run whose work, memory or output grows
// faster than its input is a finding, like a crash.
//
// Work is counted, not timed: in the fuzz build the code under test carries
// clang's profile counters (FUZZ_WORK_COUNT), and their sum is the number of
// code regions it executed, the same on every run of an input whatever the
// machine's load. Memory is the peak of live heap bytes, seen through the
// sanitizer allocator's hooks. Either measure is absent (and its bound not
// checked) in a build without those, such as the replay tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
// Bounds of the profile counter section (the linker names them).
extern uint64_t __start___llvm_prf_cnts __attribute__((weak));
extern uint64_t __stop___llvm_prf_cnts __attribute__((weak));
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *))
    __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void *p) __attribute__((weak));
}

namespace fuzz {

// Regions executed so far by the instrumented code, or 0 without counters.
inline uint64_t WorkDone() {
  if (&__start___llvm_prf_cnts == nullptr || &__stop___llvm_prf_cnts == nullptr) return 0;
  uint64_t sum = 0;
  for (const uint64_t *c = &__start___llvm_prf_cnts; c < &__stop___llvm_prf_cnts; ++c) sum += *c;
  return sum;
}

inline bool WorkCounted() {
  return &__start___llvm_prf_cnts != nullptr && &__stop___llvm_prf_cnts != &__start___llvm_prf_cnts;
}

// Counts the work of one stretch of code.
class WorkMeter {
 public:
  WorkMeter() : counted_(WorkCounted()), start_(counted_ ? WorkDone() : 0) {}
  bool Counted() const { return counted_; }
  uint64_t Done() const { return counted_ ? WorkDone() - start_ : 0; }

 private:
  bool counted_;
  uint64_t start_;
};

namespace detail {
inline size_t g_live = 0, g_peak = 0;
inline void OnMalloc(const volatile void *, size_t size) {
  g_live += size;
  if (g_live > g_peak) g_peak = g_live;
}
inline void OnFree(const volatile void *p) {
  const size_t size = p != nullptr ? __sanitizer_get_allocated_size(p) : 0;
  g_live -= size < g_live ? size : g_live;
}
}  // namespace detail

// The most heap bytes live at once, counted from its construction.
class HeapMeter {
 public:
  HeapMeter() {
    static const bool hooked =
        __sanitizer_install_malloc_and_free_hooks != nullptr &&
        __sanitizer_get_allocated_size != nullptr &&
        __sanitizer_install_malloc_and_free_hooks(detail::OnMalloc, detail::OnFree) != 0;
    counted_ = hooked;
    base_ = detail::g_live;
    detail::g_peak = detail::g_live;
  }
  bool Counted() const { return counted_; }
  size_t Peak() const { return counted_ ? detail::g_peak - base_ : 0; }

 private:
  bool counted_ = false;
  size_t base_ = 0;
};

// With FUZZ_SHOW_WORK set in the environment, every measure is printed: the
// way to see how far inside its bound an input stays.
inline void Show(const char *what, uint64_t used, uint64_t bound, size_t input) {
  static const bool show = std::getenv("FUZZ_SHOW_WORK") != nullptr;
  if (show)
    std::fprintf(stderr, "%s: %llu for %zu input bytes (bound %llu)\n", what,
                 (unsigned long long)used, input, (unsigned long long)bound);
}

inline std::string Figures(uint64_t used, uint64_t bound, size_t input) {
  return std::to_string(used) + " for " + std::to_string(input) + " input bytes (bound " +
         std::to_string(bound) + ")";
}

}  // namespace fuzz
