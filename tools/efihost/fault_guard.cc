/*
 * Turns a SIGSEGV or SIGBUS raised while a body runs into a returned Fault. RunGuarded sets a jump
 * point and publishes it in active_guard; OnFault fills last_fault from the machine context and
 * jumps back there. Both variables are shared by the whole process, so guarded runs must not
 * overlap on two threads.
 */
#include "tools/efihost/fault_guard.h"

#include <signal.h>
#include <ucontext.h>

#include <csetjmp>
#include <cstdlib>

#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

// Jump point of the innermost running guard; null tells OnFault that no guard is there to return
// to.
sigjmp_buf *active_guard = nullptr;
Fault last_fault;

// Page-fault error code bit 1: the access was a write.
constexpr uintptr_t kPageFaultWrite = 2;

void OnFault(int signal, siginfo_t *info, void *context) {
  if (active_guard == nullptr) {
    // Not ours to handle: die as the signal would have killed us.
    ::signal(signal, SIG_DFL);
    // SA_NODEFER leaves the signal unblocked in the handler, so this takes effect at once.
    raise(signal);
    return;
  }
  const mcontext_t &machine = static_cast<ucontext_t *>(context)->uc_mcontext;
#if defined(__x86_64__)
  last_fault.Instruction = static_cast<uintptr_t>(machine.gregs[REG_RIP]);
#else
  last_fault.Instruction = static_cast<uintptr_t>(machine.gregs[REG_EIP]);
#endif
  last_fault.Write = (static_cast<uintptr_t>(machine.gregs[REG_ERR]) & kPageFaultWrite) != 0;
  last_fault.Address = reinterpret_cast<uintptr_t>(info->si_addr);
  last_fault.Happened = true;
  // The frames of the body are dropped without running their destructors, so what their locals own
  // is not released.
  siglongjmp(*active_guard, 1);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Its own stack, so that a fault from a blown stack can still be told.
  static char stack[64 * 1024];
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = sizeof(stack);
  // The alternate stack belongs to the calling thread, the one that first enters RunGuarded.
  sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

Fault RunGuarded(const std::function<void()> &body) {
  InstallHandlers();
  sigjmp_buf guard;
  // Saved so that guards can nest; it is put back on return, on throw and after a fault. It does
  // not change after sigsetjmp, so its value still holds after the jump.
  sigjmp_buf *outer = active_guard;
  last_fault = Fault{};
  if (sigsetjmp(guard, 1) == 0) {
    active_guard = &guard;
    try {
      body();
    } catch (...) {
      active_guard = outer;
      throw;
    }
    active_guard = outer;
    return Fault{};
  }
  active_guard = outer;
  return last_fault;
}

// Images and labels are paired by index. With a base of 0x10000000, an instruction at 0x10001a2b
// is shown as the label +0x1a2b.
std::string FaultText(const Fault &fault, const std::vector<platform::LoadedPeImage> &images,
                      const std::vector<std::string> &labels) {
  std::string who = "efihost itself";
  std::string at;
  for (size_t i = 0; i < images.size() && i < labels.size(); ++i) {
    uintptr_t base = reinterpret_cast<uintptr_t>(images[i].Base);
    if (fault.Instruction >= base && fault.Instruction < base + images[i].Size) {
      who = "image " + labels[i];
      at = " (at " + labels[i] + "+" + Hex(fault.Instruction - base) + ")";
    }
  }
  return who + " faulted " + (fault.Write ? "writing " : "reading ") + Hex(fault.Address) + at;
}

}  // namespace efihost
