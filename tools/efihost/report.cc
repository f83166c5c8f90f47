/*
 * Renders what a host run recorded, per image or for the platform as a whole, as text or as JSON.
 * Helpers read the live platform state, cut out one image's share by the index range or handle
 * list in its observation, and return plain views, so a text printer and its JSON twin show the
 * same facts. State is read when a printer is called, not when the image returned, and handles are
 * numbered anew on each call. SetStableOutput sets a file-wide flag that masks log buffer
 * addresses, so it has to come before ImagesText or ImagesJson.
 */
#include "tools/efihost/report.h"

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "formats/bytes.h"
#include "logbuf/log_buffer_protocol.h"
#include "runtime/uefi/smbios.h"
#include "platform/pe_loader.h"
#include "tools/efihost/guid_names.h"
#include "tools/efihost/smbios_dump.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

using nlohmann::ordered_json;

// Read by AddressText alone. The setting lasts until SetStableOutput is called again, so it
// carries over to later reports in the same process.
bool stable_output = false;

// A host address, which changes from run to run: masked for --stable.
std::string AddressText(uint64_t address) { return stable_output ? "<address>" : Hex(address); }

// A subsystem outside the three EFI kinds still gets the neutral word "image", so the heading line
// is never left with a gap.
const char *SubsystemName(uint16_t subsystem) {
  switch (subsystem) {
    case formats::PE_SUBSYSTEM_EFI_APPLICATION: return "application";
    case formats::PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER: return "boot-service driver";
    case formats::PE_SUBSYSTEM_EFI_RUNTIME_DRIVER: return "runtime driver";
  }
  return "image";
}

// Types without a case share the text "memory type", so a report cannot tell them apart. Add a
// case here when a new type has to be recognisable.
const char *MemoryTypeName(EFI_MEMORY_TYPE type) {
  switch (type) {
    case EfiLoaderCode: return "EfiLoaderCode";
    case EfiLoaderData: return "EfiLoaderData";
    case EfiBootServicesCode: return "EfiBootServicesCode";
    case EfiBootServicesData: return "EfiBootServicesData";
    case EfiRuntimeServicesData: return "EfiRuntimeServicesData";
  }
  return "memory type";
}

// Handles are shown by creation order: "#3".
std::map<EFI_HANDLE, size_t> HandleNumbers(platform::Platform &plat) {
  std::map<EFI_HANDLE, size_t> numbers;
  // The size is taken before the insertion, so the first handle gets 1. Numbers follow the current
  // handle list: if the second of three handles is no longer listed, the third is shown as #2.
  // Labels from reports taken at different moments may therefore differ.
  for (EFI_HANDLE handle : plat.Boot().Handles()) numbers.emplace(handle, numbers.size() + 1);
  return numbers;
}

// An observation keeps handles that may have disappeared since the image ran, so a failed lookup
// is a normal case and gives "(gone)".
std::string HandleLabel(const std::map<EFI_HANDLE, size_t> &numbers, EFI_HANDLE handle) {
  auto it = numbers.find(handle);
  return it == numbers.end() ? "(gone)" : "#" + std::to_string(it->second);
}

std::vector<std::string> ProtocolNames(platform::Platform &plat, EFI_HANDLE handle) {
  std::vector<std::string> names;
  for (const auto &installed : plat.Boot().ProtocolsOn(handle))
    names.push_back(GuidName(installed.Guid));
  return names;
}

// The separator depends on the text so far and not on the position, so empty parts at the front
// leave no trace: {"", "a"} gives "a", while {"a", "", "b"} with ", " gives "a, , b".
std::string Join(const std::vector<std::string> &parts, const char *separator) {
  std::string text;
  for (const std::string &part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// An empty result means the type has no name here; ImagesText tests for that and leaves out the
// parentheses.
const char *SmbiosTypeName(uint8_t type) {
  switch (type) {
    case 0: return "BIOS Information";
    case 1: return "System Information";
    case 2: return "Baseboard Information";
    case 3: return "System Enclosure";
    case 4: return "Processor Information";
    case 7: return "Cache Information";
    case 9: return "System Slots";
    case 16: return "Physical Memory Array";
    case 17: return "Memory Device";
    case 19: return "Memory Array Mapped Address";
    case 32: return "System Boot Information";
    case 127: return "End Of Table";
  }
  return "";
}

std::string SmbiosHandleText(uint16_t handle) {
  // Two characters of prefix, four digits and the terminator take 7 bytes, and a uint16_t never
  // needs more than four hex digits.
  char text[8];
  std::snprintf(text, sizeof(text), "0x%04X", handle);
  return text;
}

// Holds copies of one record's details, so the printers need not go back to the record list.
// Handle is the one the record is filed under, and it can differ from TableHandle.
struct SmbiosRecordView {
  uint16_t Handle;
  std::optional<uint16_t> TableHandle;  // the handle the structure carried in the table
  uint8_t Type;
  uint8_t Length;
  size_t Size;
  std::vector<std::string> Strings;
};

std::vector<SmbiosRecordView> RecordsAdded(HostRun &run, const ImageObservation &seen) {
  std::vector<SmbiosRecordView> out;
  const auto &records = run.Smbios().Records();
  // The observation gives a half-open index range. The second test clips it to the list as it is
  // now: with SmbiosFirst 3, SmbiosEnd 6 and five records left, only 3 and 4 are shown.
  for (size_t i = seen.SmbiosFirst; i < seen.SmbiosEnd && i < records.size(); ++i) {
    const auto &record = records[i];
    std::optional<uint16_t> table_handle;
    // Source points at the structure the record came from, which may no longer be readable at
    // report time. The whole header must be readable before the two handle bytes are loaded;
    // otherwise table_handle stays empty, which the text omits and the JSON shows as "-".
    if (record.Source != nullptr && run.ReadableAt(record.Source) >= SMBIOS_HEADER_SIZE)
      table_handle =
          formats::LoadLe16(static_cast<const uint8_t *>(record.Source) + SMBIOS_HANDLE_OFFSET);
    out.push_back({record.Handle, table_handle, record.Type(), record.Length(), record.Bytes.size(),
                   record.Strings()});
  }
  return out;
}

// BlockSize, BlockType and AllZero mean something only while InPool is true; otherwise they keep
// their zero values and the printers skip them.
struct LogBufferView {
  EFI_HANDLE Handle;
  uint32_t Counter;
  uint8_t Flags;
  uint64_t Start, Cursor;
  bool InPool;
  size_t BlockSize;
  EFI_MEMORY_TYPE BlockType;
  bool AllZero;
};

// Looks only at handles the image created, so a log buffer published on a handle that already
// existed is not listed.
std::vector<LogBufferView> LogBuffers(HostRun &run, const ImageObservation &seen) {
  std::vector<LogBufferView> out;
  for (EFI_HANDLE handle : seen.NewHandles) {
    auto *record = static_cast<const LOG_BUFFER_PROTOCOL *>(
        run.Plat().Boot().FindProtocol(handle, LOG_BUFFER_PROTOCOL_GUID));
    if (record == nullptr) continue;
    // Value-initialised, so the block fields are defined even when no pool block is found below.
    LogBufferView view{};
    view.Handle = handle;
    view.Counter = record->Counter;
    view.Flags = record->Flags;
    view.Start = reinterpret_cast<uintptr_t>(record->BufferStart);
    view.Cursor = reinterpret_cast<uintptr_t>(record->BufferCursor);
    const auto &blocks = run.Plat().Boot().Blocks();
    // The lookup is by exact start address. A BufferStart that points into the middle of a block
    // therefore counts as not in the pool.
    auto block = blocks.find(record->BufferStart);
    view.InPool = block != blocks.end();
    if (view.InPool) {
      view.BlockSize = block->second.Size;
      view.BlockType = block->second.Type;
      view.AllZero = true;
      // The length comes from the pool's own bookkeeping, not from the protocol record, so the
      // scan ends where the block ends. One nonzero byte makes the result false for good, and a
      // block of size 0 counts as all zero.
      for (size_t i = 0; i < view.BlockSize; ++i)
        view.AllZero = view.AllZero && record->BufferStart[i] == 0;
    }
    out.push_back(view);
  }
  return out;
}

struct HiiStringView {
  std::string Language;
  uint16_t Id;
  std::string Text;
};

struct HiiListView {
  EFI_GUID Guid;
  std::vector<HiiStringView> Strings;
};

// Flattens each package list: the strings of all its packages go into one sequence, and each
// string carries its package's language so that it can still be told apart. The index range is
// clipped in the same way as in RecordsAdded.
std::vector<HiiListView> HiiLists(HostRun &run, const ImageObservation &seen) {
  std::vector<HiiListView> out;
  const auto &lists = run.Hii().Lists();
  for (size_t i = seen.HiiFirst; i < seen.HiiEnd && i < lists.size(); ++i) {
    HiiListView view{lists[i].Guid, {}};
    for (const auto &package : lists[i].StringPackages)
      for (const auto &entry : package.Text)
        view.Strings.push_back({package.Language, entry.first, Ucs2ToUtf8(entry.second)});
    out.push_back(view);
  }
  return out;
}

// The console text as lines; a last line without its newline still counts.
std::vector<std::string> ConsoleLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline splits at '\n' only, so empty lines in the middle are kept and a carriage return stays
  // at the end of its line. Empty text gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

void SetStableOutput(bool stable) { stable_output = stable; }

std::string ImagesText(HostRun &run) {
  std::ostringstream out;
  // Built once for the whole report, so a handle has the same number in every image's section.
  auto numbers = HandleNumbers(run.Plat());
  for (const ImageObservation &seen : run.Observations()) {
    out << "== " << seen.Label << " (" << formats::PeMachineName(seen.Machine) << " "
        << SubsystemName(seen.Subsystem) << ", image handle "
        << HandleLabel(numbers, seen.ImageHandle) << ")\n";
    // Status is a result only if the entry returned, so a recorded fault takes its place.
    if (!seen.Fault)
      out << "   entry status: " << StatusName(seen.Status) << "\n";
    else
      out << "   entry status: none, the entry did not return: " << *seen.Fault << "\n";
    // The refusal is kept once per run, not per image, so it is printed only under the image
    // marked as the PCD driver.
    if (seen.PcdDriver && run.Inputs().Refusal)
      out << "   refused by its start-up checks: " << *run.Inputs().Refusal << "\n";
    for (EFI_HANDLE handle : seen.NewHandles)
      out << "   new handle " << HandleLabel(numbers, handle) << ": "
          << Join(ProtocolNames(run.Plat(), handle), ", ") << "\n";
    std::vector<SmbiosRecordView> records = RecordsAdded(run, seen);
    if (!records.empty()) {
      out << "   SMBIOS records added, in order:\n";
      for (const SmbiosRecordView &r : records) {
        // Type is a uint8_t, which a stream would print as a character; the cast makes it a
        // number.
        out << "     type " << int(r.Type);
        std::string name = SmbiosTypeName(r.Type);
        if (!name.empty()) out << " (" << name << ")";
        out << ", handle " << SmbiosHandleText(r.Handle);
        if (r.TableHandle) out << " (table " << SmbiosHandleText(*r.TableHandle) << ")";
        out << ", length " << Hex(r.Length) << ", " << Hex(r.Size) << " bytes\n";
        // SMBIOS structures refer to their strings by numbers starting at 1, so the index is
        // shifted by one to match.
        for (size_t s = 0; s < r.Strings.size(); ++s)
          out << "       string " << s + 1 << ": " << Quoted(r.Strings[s]) << "\n";
      }
    }
    for (const HiiListView &list : HiiLists(run, seen)) {
      out << "   HII package list " << GuidText(list.Guid) << ":\n";
      for (const HiiStringView &s : list.Strings)
        out << "     " << s.Language << " string " << s.Id << ": " << Quoted(s.Text) << "\n";
    }
    for (const LogBufferView &log : LogBuffers(run, seen)) {
      // Start and Cursor are compared as real addresses, so the note about BufferStart still tells
      // the two cases apart when both are masked as <address>.
      out << "   log buffer on " << HandleLabel(numbers, log.Handle) << ": Counter "
          << Hex(log.Counter) << ", Flags " << Hex(log.Flags) << ", BufferStart "
          << AddressText(log.Start) << ", BufferCursor " << AddressText(log.Cursor)
          << (log.Start == log.Cursor ? " (= BufferStart)" : " (differs from BufferStart)") << "\n";
      if (log.InPool)
        out << "     buffer: " << Hex(log.BlockSize) << "-byte " << MemoryTypeName(log.BlockType)
            << " pool block, " << (log.AllZero ? "all zero" : "NOT all zero") << "\n";
      else
        out << "     buffer: not a pool block of this platform\n";
    }
    if (!seen.Console.empty()) {
      out << "   console output:\n";
      for (const std::string &line : ConsoleLines(seen.Console)) out << "     " << line << "\n";
    }
  }
  return out.str();
}

// Follows ImagesText but keeps numbers as numbers where the text prints hex. The four lists are
// present even when empty, while "refusal" and "console" appear only when there is something to
// show, and an image has either "entry_status" or "fault".
ordered_json ImagesJson(HostRun &run) {
  ordered_json images = ordered_json::array();
  auto numbers = HandleNumbers(run.Plat());
  for (const ImageObservation &seen : run.Observations()) {
    ordered_json image;
    image["image"] = seen.Label;
    image["machine"] = formats::PeMachineName(seen.Machine);
    image["subsystem"] = SubsystemName(seen.Subsystem);
    image["image_handle"] = HandleLabel(numbers, seen.ImageHandle);
    if (!seen.Fault)
      image["entry_status"] = StatusName(seen.Status);
    else
      image["fault"] = *seen.Fault;
    if (seen.PcdDriver && run.Inputs().Refusal) image["refusal"] = *run.Inputs().Refusal;
    ordered_json handles = ordered_json::array();
    for (EFI_HANDLE handle : seen.NewHandles)
      handles.push_back({{"handle", HandleLabel(numbers, handle)},
                         {"protocols", ProtocolNames(run.Plat(), handle)}});
    image["new_handles"] = handles;
    ordered_json records = ordered_json::array();
    for (const SmbiosRecordView &r : RecordsAdded(run, seen))
      records.push_back({{"type", r.Type},
                         {"handle", SmbiosHandleText(r.Handle)},
                         {"table_handle", r.TableHandle ? SmbiosHandleText(*r.TableHandle) : "-"},
                         {"length", r.Length},
                         {"size", r.Size},
                         {"strings", r.Strings}});
    image["smbios_records"] = records;
    ordered_json hii = ordered_json::array();
    for (const HiiListView &list : HiiLists(run, seen)) {
      ordered_json strings = ordered_json::array();
      for (const HiiStringView &s : list.Strings)
        strings.push_back({{"language", s.Language}, {"id", s.Id}, {"text", s.Text}});
      hii.push_back({{"package_list", GuidText(list.Guid)}, {"strings", strings}});
    }
    image["hii_package_lists"] = hii;
    ordered_json logs = ordered_json::array();
    for (const LogBufferView &log : LogBuffers(run, seen)) {
      // nlohmann::json reads a braced list of pairs that each begin with a string as an object,
      // not as an array of arrays.
      ordered_json entry{{"handle", HandleLabel(numbers, log.Handle)},
                         {"counter", log.Counter},
                         {"flags", log.Flags},
                         {"buffer_start", AddressText(log.Start)},
                         {"buffer_cursor", AddressText(log.Cursor)},
                         {"in_pool", log.InPool}};
      // A reader of the JSON must check "in_pool" before it expects these three keys.
      if (log.InPool) {
        entry["buffer_size"] = log.BlockSize;
        entry["memory_type"] = MemoryTypeName(log.BlockType);
        entry["all_zero"] = log.AllZero;
      }
      logs.push_back(entry);
    }
    image["log_buffers"] = logs;
    // Stored as one string with its line breaks, unlike the text report, which indents it line by
    // line.
    if (!seen.Console.empty()) image["console"] = seen.Console;
    images.push_back(image);
  }
  return images;
}

std::string PlatformText(HostRun &run) {
  std::ostringstream out;
  platform::Platform &plat = run.Plat();
  auto numbers = HandleNumbers(plat);
  out << "== platform after the run\n";
  out << "   handles:\n";
  for (EFI_HANDLE handle : plat.Boot().Handles())
    out << "     " << HandleLabel(numbers, handle) << ": "
        << Join(ProtocolNames(plat, handle), ", ") << "\n";
  const auto &blocks = plat.Boot().Blocks();
  out << "   pool still held: " << blocks.size() << " block" << (blocks.size() == 1 ? "" : "s")
      << ", " << Hex(plat.Boot().OutstandingBytes()) << " bytes\n";
  // Blocks are keyed by address, which changes between runs; sorting by Serial gives a repeatable
  // order. The map holds pointers into the platform's own block list, so nothing may allocate or
  // free pool until the loop below is done.
  std::map<uint64_t, const platform::BootServicesModel::PoolBlock *> by_serial;
  for (const auto &block : blocks) by_serial[block.second.Serial] = &block.second;
  for (const auto &entry : by_serial)
    out << "     allocation " << entry.first << ": " << Hex(entry.second->Size) << " bytes "
        << MemoryTypeName(entry.second->Type) << "\n";
  const auto &misuse = plat.Misuse();
  out << "   misuse seen: " << (misuse.empty() ? "none" : std::to_string(misuse.size())) << "\n";
  for (const std::string &what : misuse) out << "     " << what << "\n";
  return out.str();
}

ordered_json PlatformJson(HostRun &run) {
  platform::Platform &plat = run.Plat();
  auto numbers = HandleNumbers(plat);
  ordered_json handles = ordered_json::array();
  for (EFI_HANDLE handle : plat.Boot().Handles())
    handles.push_back(
        {{"handle", HandleLabel(numbers, handle)}, {"protocols", ProtocolNames(plat, handle)}});
  // Same ordering by Serial as in PlatformText, so both forms list the blocks alike.
  std::map<uint64_t, const platform::BootServicesModel::PoolBlock *> by_serial;
  for (const auto &block : plat.Boot().Blocks()) by_serial[block.second.Serial] = &block.second;
  ordered_json blocks = ordered_json::array();
  for (const auto &entry : by_serial)
    blocks.push_back({{"allocation", entry.first},
                      {"size", entry.second->Size},
                      {"memory_type", MemoryTypeName(entry.second->Type)}});
  ordered_json out;
  out["handles"] = handles;
  // "blocks" is the number of blocks and "held" the list itself.
  out["pool"] = {{"blocks", blocks.size()},
                 {"bytes", plat.Boot().OutstandingBytes()},
                 {"held", blocks}};
  out["misuse"] = plat.Misuse();
  return out;
}

}  // namespace efihost
