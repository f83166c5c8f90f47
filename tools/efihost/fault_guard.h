// Runs code that calls into loaded images so that a memory fault inside it
// becomes a report line instead of killing the worker (and the report with
// it). The images are our own code running on host memory: a wild read is a
// finding to show, not a reason to lose the lines already produced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pe_loader.h"

namespace efihost {

struct Fault {
  bool Happened = false;
  uintptr_t Address = 0;      // the address the faulting access used
  bool Write = false;         // a store rather than a load
  uintptr_t Instruction = 0;  // where it happened
};

// Runs `body`; a SIGSEGV or SIGBUS inside it returns the fault (the rest of
// `body` is skipped). Outside a guard the signals keep their default action.
Fault RunGuarded(const std::function<void()> &body);

// "image Tallyman.efi faulted reading 0x70000010 (at Tallyman.efi+0x1a2b)",
// naming the image whose code faulted, or efihost itself.
std::string FaultText(const Fault &fault, const std::vector<platform::LoadedPeImage> &images,
                      const std::vector<std::string> &labels);

}  // namespace efihost
