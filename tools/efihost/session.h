// Runs parsed script operations against Tallyman's installed protocols, the
// way a firmware component calls them, and records one result per operation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/efihost/pcd_client.h"
#include "tools/efihost/result_line.h"
#include "tools/efihost/script.h"

namespace efihost {

class Session {
 public:
  // `readable` says how many bytes from an address lie in memory the images
  // may hand out, so that a size reaching past it shows no foreign bytes.
  using ReadableFn = std::function<size_t(const void *)>;
  Session(platform::Platform &plat, const PcdProtocols &protocols, ReadableFn readable);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // The first line that needs a table no image installed, as a message
  // naming it; nothing when every line can run.
  std::optional<std::string> MissingTable(const std::vector<Operation> &script,
                                          const std::string &source) const;
  ResultRecord Run(const Operation &op);
  // Names to show beside the GUIDs a session prints (the images' own space
  // names, the description's names); the first name of a GUID wins.
  void NameGuids(const std::map<std::string, EFI_GUID> &names);
  // Forgets the operation in progress (after a fault cut it short).
  void Abandon() { current_ = nullptr; }

  // Called by the callback thunks.
  void OnCallback(size_t slot, const EFI_GUID *guid, UINTN token, const void *data, UINTN size);

 private:
  friend struct SessionCall;
  platform::Platform &plat_;
  PcdProtocols protocols_;
  std::vector<std::string> callback_names_;        // slot -> name
  std::map<std::string, std::string> guid_names_;  // GUID text -> name
  ResultRecord *current_ = nullptr;
  ReadableFn readable_;
  // The buffer of the pointer write in progress, which callbacks receive.
  const uint8_t *buffer_ = nullptr;
  size_t buffer_size_ = 0;

  // value=hex:... of at most the readable bytes, and past_end= when the
  // reported size reaches further.
  void AddBytes(Fields *out, const char *key, const void *data, uint64_t size) const;

  std::map<std::string, std::shared_ptr<const Operation>> actions_;  // callback -> action
  unsigned depth_ = 0;                                               // callback actions in progress

  // The thunk of op's CALLBACK (null for "null"); registers its action.
  EFI_PCD_PROTOCOL_CALLBACK CallbackFor(const Operation &op);
  // Runs one operation through its member-table handler.
  void Call(const Operation &op, Fields *out);
};

}  // namespace efihost
