#include "tools/efihost/report.h"

#include <algorithm>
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

bool stable_output = false;
ReportDetail detail;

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

// A handle in the JSON output: its number, or null once it is gone.
nlohmann::ordered_json HandleJson(const std::map<EFI_HANDLE, size_t> &numbers, EFI_HANDLE handle) {
  auto it = numbers.find(handle);
  if (it == numbers.end()) return nullptr;
  return it->second;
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

struct SmbiosRecordView {
  uint16_t Handle;
  std::optional<uint16_t> TableHandle;  // the handle the structure carried in the table
  uint8_t Type;
  uint8_t Length;
  size_t Size;
  std::vector<std::string> Strings;
  std::vector<uint8_t> Bytes;  // the whole record, strings included
};

std::vector<SmbiosRecordView> RecordsAdded(HostRun &run, const ImageObservation &seen) {
  std::vector<SmbiosRecordView> out;
  const auto &records = run.Smbios().Records();
  for (size_t i = seen.SmbiosFirst; i < seen.SmbiosEnd && i < records.size(); ++i) {
    const auto &record = records[i];
    std::optional<uint16_t> table_handle;
    if (record.Source != nullptr && run.ReadableAt(record.Source) >= SMBIOS_HEADER_SIZE)
      table_handle =
          formats::LoadLe16(static_cast<const uint8_t *>(record.Source) + SMBIOS_HANDLE_OFFSET);
    out.push_back({record.Handle, table_handle, record.Type(), record.Length(), record.Bytes.size(),
                   record.Strings(), record.Bytes});
  }
  return out;
}

struct LogBufferView {
  EFI_HANDLE Handle;
  uint32_t Counter;
  uint8_t Flags;
  uint64_t Start, Cursor;
  bool InPool;
  size_t BlockSize;
  EFI_MEMORY_TYPE BlockType;
  bool AllZero;
  const uint8_t *Bytes;  // BufferStart, when it starts a pool block
  // The used part, BufferStart..BufferCursor, when the cursor lies in the
  // block (its end included); Used is then its size.
  bool CursorInBuffer;
  size_t Used;
};

std::vector<LogBufferView> LogBuffers(HostRun &run, const ImageObservation &seen) {
  std::vector<LogBufferView> out;
  for (EFI_HANDLE handle : seen.NewHandles) {
    auto *record = static_cast<const LOG_BUFFER_PROTOCOL *>(
        run.Plat().Boot().FindProtocol(handle, LOG_BUFFER_PROTOCOL_GUID));
    if (record == nullptr) continue;
    LogBufferView view{};
    view.Handle = handle;
    view.Counter = record->Counter;
    view.Flags = record->Flags;
    view.Start = reinterpret_cast<uintptr_t>(record->BufferStart);
    view.Cursor = reinterpret_cast<uintptr_t>(record->BufferCursor);
    const auto &blocks = run.Plat().Boot().Blocks();
    auto block = blocks.find(record->BufferStart);
    view.InPool = block != blocks.end();
    if (view.InPool) {
      view.BlockSize = block->second.Size;
      view.BlockType = block->second.Type;
      view.AllZero = true;
      for (size_t i = 0; i < view.BlockSize; ++i)
        view.AllZero = view.AllZero && record->BufferStart[i] == 0;
      view.Bytes = record->BufferStart;
      view.CursorInBuffer = view.Cursor >= view.Start && view.Cursor - view.Start <= view.BlockSize;
      view.Used = view.CursorInBuffer ? static_cast<size_t>(view.Cursor - view.Start) : 0;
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

// Log text as a writer left it: printable ASCII and tabs as they are, other
// bytes as \xNN; newlines kept only when `keep_newlines`.
std::string EscapedLogText(const uint8_t *bytes, size_t size, bool keep_newlines) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = bytes[i];
    if ((c >= 0x20 && c < 0x7F && c != '\\') || c == '\t' || (c == '\n' && keep_newlines)) {
      text.push_back(static_cast<char>(c));
    } else if (c == '\\') {
      text += "\\\\";
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

std::string LogBufferText(const LogBufferView &log) {
  std::string out;
  if (!log.CursorInBuffer) {
    out += "     used part: none can be told, BufferCursor lies outside the buffer\n";
    return out;
  }
  out += "     used: " + Hex(log.Used) + " of " + Hex(log.BlockSize) +
         " bytes (BufferStart..BufferCursor)\n";
  if (log.Used == 0) return out;
  out += "     as text:\n";
  std::string text = EscapedLogText(log.Bytes, log.Used, true);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += "       | " + line + "\n";
  out += "     as bytes:\n" + MemoryDumpText(log.Bytes, log.Used, "       ");
  return out;
}

// Rows of 16 bytes, as `dmidecode -u` prints a record.
std::string HexRows(const uint8_t *bytes, size_t size, const char *indent) {
  std::string out;
  for (size_t row = 0; row < size; row += 16) {
    size_t end = std::min(size, row + 16);
    out += indent + SpacedHexBytes(bytes + row, end - row) + "\n";
  }
  return out;
}

std::string SmbiosHexText(const SmbiosRecordView &r) {
  std::string out = "       header and data:\n";
  size_t formatted = std::min<size_t>(r.Length, r.Bytes.size());
  out += HexRows(r.Bytes.data(), formatted, "         ");
  if (r.Strings.empty()) return out;
  out += "       strings:\n";
  size_t at = formatted;
  for (const std::string &text : r.Strings) {
    size_t length = std::min(text.size() + 1, r.Bytes.size() - at);
    out += HexRows(r.Bytes.data() + at, length, "         ");
    out += "         " + Quoted(text) + "\n";
    at += length;
  }
  return out;
}

bool EntryFailed(const ImageObservation &seen) {
  return seen.Fault.has_value() || EFI_ERROR(seen.Status);
}

// Whether the PCD driver's start-up refused the images it was given; asked
// only of a driver whose entry failed, since proving the images costs what
// the driver's start-up does.
bool Refused(HostRun &run, const ImageObservation &seen) {
  return seen.PcdDriver && !seen.Fault && EFI_ERROR(seen.Status) &&
         run.Inputs().Refusal().has_value();
}

}  // namespace

void SetStableOutput(bool stable) { stable_output = stable; }

void SetReportDetail(const ReportDetail &wanted) { detail = wanted; }

std::string MemoryDumpText(const uint8_t *bytes, size_t size, const char *indent) {
  std::string out;
  for (size_t row = 0; row < size; row += 16) {
    char line[96];
    int used = std::snprintf(line, sizeof line, "%s%08zX:", indent, row);
    std::string text(line, static_cast<size_t>(used));
    std::string ascii;
    for (size_t i = 0; i < 16; ++i) {
      if (row + i < size) {
        uint8_t c = bytes[row + i];
        std::snprintf(line, sizeof line, "%c%02X", i == 8 ? '-' : ' ', c);
        text += line;
        ascii.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
      } else {
        text += "   ";
      }
    }
    out += text + "  *" + ascii + "*\n";
  }
  return out;
}

ordered_json MemoryDumpJson(const uint8_t *bytes, size_t size) {
  ordered_json lines = ordered_json::array();
  for (size_t row = 0; row < size; row += 16) {
    size_t end = std::min(size, row + 16);
    std::string ascii;
    for (size_t i = row; i < end; ++i)
      ascii.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
    lines.push_back(
        {{"offset", row}, {"hex", SpacedHexBytes(bytes + row, end - row)}, {"ascii", ascii}});
  }
  return lines;
}

std::string ImagesText(HostRun &run) {
  std::ostringstream out;
  auto numbers = HandleNumbers(run.Plat());
  for (const ImageObservation &seen : run.Observations()) {
    const bool refused = Refused(run, seen);
    if (detail.Quiet && !EntryFailed(seen) && !refused) continue;
    out << "== " << seen.Label << " (" << formats::PeMachineName(seen.Machine) << " "
        << SubsystemName(seen.Subsystem) << ", image handle "
        << HandleLabel(numbers, seen.ImageHandle) << ")\n";
    if (!seen.Fault)
      out << "   entry status: " << StatusName(seen.Status) << "\n";
    else
      out << "   entry status: none, the entry did not return: " << *seen.Fault << "\n";
    if (refused) out << "   refused by its start-up checks: " << *run.Inputs().Refusal() << "\n";
    if (detail.Quiet) continue;
    for (EFI_HANDLE handle : seen.NewHandles)
      out << "   new handle " << HandleLabel(numbers, handle) << ": "
          << Join(ProtocolNames(run.Plat(), handle), ", ") << "\n";
    std::vector<SmbiosRecordView> records = RecordsAdded(run, seen);
    if (!records.empty()) {
      out << "   SMBIOS records added, in order:\n";
      for (const SmbiosRecordView &r : records) {
        out << "     type " << int(r.Type);
        std::string name = SmbiosTypeName(r.Type);
        if (!name.empty()) out << " (" << name << ")";
        out << ", handle " << SmbiosHandleText(r.Handle);
        if (r.TableHandle) out << " (table " << SmbiosHandleText(*r.TableHandle) << ")";
        out << ", length " << Hex(r.Length) << ", " << Hex(r.Size) << " bytes\n";
        for (size_t s = 0; s < r.Strings.size(); ++s)
          out << "       string " << s + 1 << ": " << Quoted(r.Strings[s]) << "\n";
        if (detail.Hex) out << SmbiosHexText(r);
      }
    }
    for (const HiiListView &list : HiiLists(run, seen)) {
      out << "   HII package list " << GuidText(list.Guid) << ":\n";
      for (const HiiStringView &s : list.Strings)
        out << "     " << s.Language << " string " << s.Id << ": " << Quoted(s.Text) << "\n";
    }
    for (const LogBufferView &log : LogBuffers(run, seen)) {
      out << "   log buffer on " << HandleLabel(numbers, log.Handle) << ": Counter "
          << Hex(log.Counter) << ", Flags " << Hex(log.Flags) << ", BufferStart "
          << AddressText(log.Start) << ", BufferCursor " << AddressText(log.Cursor)
          << (log.Start == log.Cursor ? " (= BufferStart)" : " (differs from BufferStart)") << "\n";
      if (log.InPool) {
        out << "     buffer: " << Hex(log.BlockSize) << "-byte " << MemoryTypeName(log.BlockType)
            << " pool block, " << (log.AllZero ? "all zero" : "NOT all zero") << "\n";
        out << LogBufferText(log);
      } else
        out << "     buffer: not a pool block of this platform\n";
    }
    if (!seen.Console.empty()) {
      out << "   console output:\n";
      for (const std::string &line : ConsoleLines(seen.Console)) out << "     " << line << "\n";
    }
  }
  return out.str();
}

ordered_json ImagesJson(HostRun &run) {
  ordered_json images = ordered_json::array();
  auto numbers = HandleNumbers(run.Plat());
  for (const ImageObservation &seen : run.Observations()) {
    ordered_json image;
    image["image"] = seen.Label;
    image["machine"] = formats::PeMachineName(seen.Machine);
    image["subsystem"] = SubsystemName(seen.Subsystem);
    image["image_handle"] = HandleJson(numbers, seen.ImageHandle);
    if (!seen.Fault)
      image["entry_status"] = StatusName(seen.Status);
    else
      image["fault"] = *seen.Fault;
    if (Refused(run, seen)) image["refusal"] = *run.Inputs().Refusal();
    ordered_json handles = ordered_json::array();
    for (EFI_HANDLE handle : seen.NewHandles)
      handles.push_back({{"handle", HandleJson(numbers, handle)},
                         {"protocols", ProtocolNames(run.Plat(), handle)}});
    image["new_handles"] = handles;
    ordered_json records = ordered_json::array();
    for (const SmbiosRecordView &r : RecordsAdded(run, seen)) {
      ordered_json record{{"type", r.Type}, {"handle", r.Handle}};
      if (r.TableHandle) record["table_handle"] = *r.TableHandle;
      record["formatted_length"] = r.Length;
      record["strings"] = r.Strings;
      record["bytes"] = SpacedHexBytes(r.Bytes.data(), r.Bytes.size());
      record["length"] = r.Bytes.size();
      records.push_back(record);
    }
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
      ordered_json entry{{"handle", HandleJson(numbers, log.Handle)},
                         {"Counter", log.Counter},
                         {"Flags", log.Flags}};
      // Host addresses change from run to run; --stable leaves them out.
      if (!stable_output) {
        entry["BufferStart"] = log.Start;
        entry["BufferCursor"] = log.Cursor;
      }
      entry["in_pool"] = log.InPool;
      if (log.InPool) {
        entry["buffer_size"] = log.BlockSize;
        entry["memory_type"] = MemoryTypeName(log.BlockType);
        entry["all_zero"] = log.AllZero;
        entry["cursor_in_buffer"] = log.CursorInBuffer;
        if (log.CursorInBuffer) {
          entry["used"] = log.Used;
          entry["text"] = EscapedLogText(log.Bytes, log.Used, true);
          entry["dump"] = MemoryDumpJson(log.Bytes, log.Used);
        }
      }
      logs.push_back(entry);
    }
    image["log_buffers"] = logs;
    if (!seen.Console.empty()) image["console"] = seen.Console;
    images.push_back(image);
  }
  return images;
}

std::string PlatformText(HostRun &run) {
  std::ostringstream out;
  platform::Platform &plat = run.Plat();
  auto numbers = HandleNumbers(plat);
  const auto &misuse = plat.Misuse();
  if (detail.Quiet) {
    if (!misuse.empty()) out << "== platform misuse seen: " << misuse.size() << "\n";
    for (const std::string &what : misuse) out << "     " << what << "\n";
    return out.str();
  }
  out << "== platform after the run\n";
  out << "   handles:\n";
  for (EFI_HANDLE handle : plat.Boot().Handles())
    out << "     " << HandleLabel(numbers, handle) << ": "
        << Join(ProtocolNames(plat, handle), ", ") << "\n";
  const auto &blocks = plat.Boot().Blocks();
  out << "   pool still held: " << blocks.size() << " block" << (blocks.size() == 1 ? "" : "s")
      << ", " << Hex(plat.Boot().OutstandingBytes()) << " bytes\n";
  std::map<uint64_t, const platform::BootServicesModel::PoolBlock *> by_serial;
  for (const auto &block : blocks) by_serial[block.second.Serial] = &block.second;
  for (const auto &entry : by_serial)
    out << "     allocation " << entry.first << ": " << Hex(entry.second->Size) << " bytes "
        << MemoryTypeName(entry.second->Type) << "\n";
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
        {{"handle", HandleJson(numbers, handle)}, {"protocols", ProtocolNames(plat, handle)}});
  std::map<uint64_t, const platform::BootServicesModel::PoolBlock *> by_serial;
  for (const auto &block : plat.Boot().Blocks()) by_serial[block.second.Serial] = &block.second;
  ordered_json blocks = ordered_json::array();
  for (const auto &entry : by_serial)
    blocks.push_back({{"allocation", entry.first},
                      {"size", entry.second->Size},
                      {"memory_type", MemoryTypeName(entry.second->Type)}});
  ordered_json out;
  out["handles"] = handles;
  out["pool"] = {{"blocks", blocks.size()},
                 {"bytes", plat.Boot().OutstandingBytes()},
                 {"held", blocks}};
  out["misuse"] = plat.Misuse();
  return out;
}

std::string InputsText(const RunInputs &inputs) {
  std::ostringstream out;
  out << "== inputs\n";
  for (const ImageInput &image : inputs.Images)
    out << "   image " << image.Path << ": " << formats::PeMachineName(image.Machine) << ", "
        << Hex(image.Pe.size()) << " bytes" << (image.FromFfs ? ", from a firmware file" : "")
        << "\n";
  out << "   PEI database image: "
      << (inputs.PeiImage.empty() ? "none" : Hex(inputs.PeiImage.size()) + " bytes") << "\n";
  const std::vector<uint8_t> &dxe = inputs.DxeForTallyman();
  out << "   DXE database image: " << (dxe.empty() ? "none" : Hex(dxe.size()) + " bytes") << "\n";
  if (inputs.VpdAddress)
    out << "   VPD region: " << Hex(inputs.VpdBytes.size()) << " bytes at "
        << Hex(*inputs.VpdAddress) << " from " << inputs.VpdSource << "\n";
  out << "   SMBIOS table: " << (inputs.SmbiosPath.empty() ? "none" : inputs.SmbiosPath)
      << (inputs.SmbiosUnchecked ? " (unchecked)" : "") << "\n";
  out << "   variables: " << inputs.Variables.size() << "\n";
  out << "   GUID names: " << inputs.GuidNames.size() << "\n";
  if (!inputs.ScriptSource.empty())
    out << "   session: " << inputs.ScriptSource << ", " << inputs.Script.size() << " operations\n";
  return out.str();
}

ordered_json InputsJson(const RunInputs &inputs) {
  ordered_json images = ordered_json::array();
  for (const ImageInput &image : inputs.Images)
    images.push_back({{"path", image.Path},
                      {"machine", formats::PeMachineName(image.Machine)},
                      {"size", image.Pe.size()},
                      {"from_firmware_file", image.FromFfs}});
  ordered_json out;
  out["images"] = images;
  out["pei_image_size"] = inputs.PeiImage.size();
  out["dxe_image_size"] = inputs.DxeForTallyman().size();
  if (inputs.VpdAddress)
    out["vpd"] = {{"address", *inputs.VpdAddress}, {"size", inputs.VpdBytes.size()}};
  if (!inputs.SmbiosPath.empty())
    out["smbios"] = {{"path", inputs.SmbiosPath}, {"unchecked", inputs.SmbiosUnchecked}};
  out["variables"] = inputs.Variables.size();
  out["guid_names"] = inputs.GuidNames.size();
  if (!inputs.ScriptSource.empty())
    out["session"] = {{"source", inputs.ScriptSource}, {"operations", inputs.Script.size()}};
  return out;
}

}  // namespace efihost
