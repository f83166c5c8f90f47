// Runs parsed script operations against Tallyman's installed protocols, the
// way a firmware component calls them, and records one result per operation.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/efihost/pcd_client.h"
#include "tools/efihost/result_line.h"
#include "tools/efihost/script.h"

namespace efihost {

class Session {
 public:
  Session(platform::Platform &plat, const PcdProtocols &protocols);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Checks that every table the script names was installed; a message naming
  // the first line that cannot run otherwise.
  bool CheckTables(const std::vector<Operation> &script, const std::string &source,
                   std::string *error) const;
  ResultRecord Run(const Operation &op);

  // Called by the callback thunks.
  void OnCallback(size_t slot, const EFI_GUID *guid, UINTN token, const void *data, UINTN size);

 private:
  platform::Platform &plat_;
  PcdProtocols protocols_;
  std::vector<std::string> callback_names_;  // slot -> name
  ResultRecord *current_ = nullptr;

  EFI_PCD_PROTOCOL_CALLBACK CallbackFor(const std::string &name);
  void RunPcd(const Operation &op, Fields *out);
  void RunPlatform(const Operation &op, Fields *out);
};

}  // namespace efihost
