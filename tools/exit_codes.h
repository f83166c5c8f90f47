// The exit codes of efihost and pcdimage: one table for both tools, shown in
// their --help and in the README.
#pragma once

namespace tool_exit {

constexpr int kOk = 0;               // done (efihost: every entry point answered as expected)
constexpr int kBadInput = 1;         // bad usage, or an input that cannot be used
constexpr int kMissingProtocol = 2;  // a session or --list needs a protocol no image installed
constexpr int kCheckFailed = 3;      // an expectation failed, the driver refuses, a diff differs
constexpr int kImageFault = 4;       // an image faulted (the report says where)

constexpr const char *kHelpTable =
    "Exit codes (efihost and pcdimage):\n"
    "  0  done; efihost: the run completed and every entry point answered as expected\n"
    "     (EFI_SUCCESS unless --expect-entry says otherwise or a fault is injected)\n"
    "  1  bad usage, or an input file that cannot be read or used (nothing was run or written)\n"
    "  2  efihost: a session or --list needs a protocol that no image installed\n"
    "  3  a check failed: a session expectation or an entry status (efihost), an image\n"
    "     the driver's start-up refuses, or that pcdimage dump lists a problem in or\n"
    "     cannot judge, databases that differ (pcdimage diff)\n"
    "  4  efihost: an image faulted (the report names the image and the address)\n";

}  // namespace tool_exit
