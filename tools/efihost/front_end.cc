// efihost: picks the worker of the images' width and hands the whole command
// line over to it. IA-32 images can only run in a 32-bit process and x86-64
// images in a 64-bit one; the user never needs to know there are two.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/pe_loader.h"
#include "formats/error.h"
#include "tools/efihost/image_input.h"
#include "tools/efihost/options.h"
#include "tools/install_layout.h"

int main(int argc, char **argv) {
  efihost::Options options;
  switch (efihost::ParseOptions(argc, argv, &options)) {
    case efihost::ParseOutcome::ExitSuccess: return efihost::kExitOk;
    case efihost::ParseOutcome::ExitFailure: return efihost::kExitBadInput;
    case efihost::ParseOutcome::Run: break;
  }
  uint16_t machine = 0;
  std::string first;
  for (const std::string &path : options.Images) {
    efihost::ImageInput image;
    try {
      image = efihost::ReadImageInput(path);
    } catch (const formats::Error &e) {
      std::cerr << "efihost: " << e.what() << "\n";
      return efihost::kExitBadInput;
    }
    if (machine == 0) {
      machine = image.Machine;
      first = path;
    } else if (image.Machine != machine) {
      std::cerr << "efihost: " << path << " is an " << formats::PeMachineName(image.Machine)
                << " image but " << first << " is " << formats::PeMachineName(machine)
                << "; one run holds images of one width\n";
      return efihost::kExitBadInput;
    }
  }
  std::string worker = install_layout::CompanionProgram(
      std::string("efihost-worker-") + (machine == formats::PE_MACHINE_IA32 ? "32" : "64"));
  std::vector<char *> args(argv, argv + argc);
  args[0] = const_cast<char *>(worker.c_str());
  args.push_back(nullptr);
  execv(worker.c_str(), args.data());
  std::cerr << "efihost: cannot start " << worker << ": " << std::strerror(errno) << "\n";
  return efihost::kExitBadInput;
}
