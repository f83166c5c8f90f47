// The platform instance: system table, configuration table, the active
// instance that the EFIAPI entry points reach, misuse and call records.
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "formats/bytes.h"
#include "formats/error.h"
#include "runtime/uefi/firmware_volume2.h"
#include "runtime/uefi/hob.h"

namespace platform {
namespace {

// The instance that Active returns; null while no platform has been constructed.
Platform *active_platform = nullptr;

// Every live instance, so that one going away can re-link the others'
// previous-active pointers past itself.
std::vector<Platform *> &LivePlatforms() {
  // A function-local static is built on first use, so a Platform constructed during static
  // initialisation finds the list ready.
  static std::vector<Platform *> live;
  return live;
}

// The major number sits in the high half and the minor in the low half: 2 and 70 combine to
// 0x00020046, revision 2.70.
constexpr UINT32 kSystemTableRevision = (2u << 16) | 70u;
constexpr UINT32 kFirmwareRevision = 0x00010000;
constexpr char kFirmwareVendor[] = "Host platform model";

// CRC-32 (IEEE, reflected), as table headers carry it.
UINT32 Crc32(const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when a 1 is shifted out: a crc of 1 becomes 0xEDB88320, a crc of 2 becomes
    // 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The CRC field lies inside the bytes it covers, so it must be zero while the sum is taken.
// HeaderSize must be set beforehand, and a later change to any covered field calls for sealing
// again.
void SealHeader(EFI_TABLE_HEADER *header) {
  header->CRC32 = 0;
  header->CRC32 = Crc32(header, header->HeaderSize);
}

}  // namespace

Platform::Platform() : boot_(*this), variables_(*this), console_(*this) {
  for (const char *c = kFirmwareVendor; *c != '\0'; ++c) firmware_vendor_.push_back(CHAR16(*c));
  // The terminator must be added before data() is taken below, since another push_back could move
  // the buffer and leave FirmwareVendor dangling.
  firmware_vendor_.push_back(0);

  system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  system_table_.Hdr.Revision = kSystemTableRevision;
  system_table_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  system_table_.FirmwareVendor = firmware_vendor_.data();
  system_table_.FirmwareRevision = kFirmwareRevision;
  system_table_.BootServices = boot_.Table();
  system_table_.RuntimeServices = variables_.Table();
  // One console serves as both output and error; nothing is offered as input.
  system_table_.ConsoleOutHandle = console_.Handle();
  system_table_.ConOut = console_.Protocol();
  system_table_.StandardErrorHandle = console_.Handle();
  system_table_.StdErr = console_.Protocol();

  EFI_TABLE_HEADER *boot_header = &boot_.Table()->Hdr;
  boot_header->Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_header->Revision = kSystemTableRevision;
  boot_header->HeaderSize = sizeof(EFI_BOOT_SERVICES);
  SealHeader(boot_header);
  EFI_TABLE_HEADER *runtime_header = &variables_.Table()->Hdr;
  runtime_header->Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime_header->Revision = kSystemTableRevision;
  runtime_header->HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  SealHeader(runtime_header);

  // Sets an empty configuration table and seals the system table header, so it has to follow every
  // other assignment to system_table_.
  SyncConfigurationTable();
  // The newest instance becomes active and remembers the one it displaced, which the destructor
  // brings back.
  previous_active_ = active_platform;
  active_platform = this;
  LivePlatforms().push_back(this);
}

Platform::~Platform() {
  std::vector<Platform *> &live = LivePlatforms();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  // With A, B and C created in that order, destroying B makes C point back to A, so destroying C
  // later does not reactivate a dead instance.
  for (Platform *other : live) {
    if (other->previous_active_ == this) other->previous_active_ = previous_active_;
  }
  if (active_platform == this) active_platform = previous_active_;
}

void Platform::Activate() { active_platform = this; }

Platform *Platform::Active() { return active_platform; }

// Keeps one entry per GUID: a known GUID has its pointer replaced in place, and a new one is
// appended. A null table is stored like any other pointer and does not remove the entry.
void Platform::SetConfigurationTable(const EFI_GUID &guid, void *table) {
  for (EFI_CONFIGURATION_TABLE &entry : config_table_) {
    if (formats::GuidEqual(entry.VendorGuid, guid)) {
      entry.VendorTable = table;
      SyncConfigurationTable();
      return;
    }
  }
  config_table_.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  SyncConfigurationTable();
}

void Platform::RemoveConfigurationTable(const EFI_GUID &guid) {
  config_table_.erase(std::remove_if(config_table_.begin(), config_table_.end(),
                                     [&](const EFI_CONFIGURATION_TABLE &entry) {
                                       return formats::GuidEqual(entry.VendorGuid, guid);
                                     }),
                      config_table_.end());
  SyncConfigurationTable();
}

// Null means either that the GUID is absent or that its entry holds a null pointer.
void *Platform::FindConfigurationTable(const EFI_GUID &guid) const {
  for (const EFI_CONFIGURATION_TABLE &entry : config_table_) {
    if (formats::GuidEqual(entry.VendorGuid, guid)) return entry.VendorTable;
  }
  return nullptr;
}

// Must run after every change to config_table_, because growth can move the vector's storage and
// the system table publishes its raw address and count. Both fields are covered by the header
// checksum, hence the new seal.
void Platform::SyncConfigurationTable() {
  system_table_.NumberOfTableEntries = config_table_.size();
  system_table_.ConfigurationTable = config_table_.empty() ? nullptr : config_table_.data();
  SealHeader(&system_table_.Hdr);
}

void *Platform::PublishHobList(const formats::HobListBuilder &builder) {
  std::vector<uint8_t> bytes = builder.Build();
  // Copying into 64-bit words gives the list the 8-byte alignment its HOBs rely on. The size is
  // rounded up to whole words, so a list with only the 8-byte end HOB takes one.
  auto words = std::make_unique<std::vector<uint64_t>>((bytes.size() + 7) / 8, 0);
  std::memcpy(words->data(), bytes.data(), bytes.size());
  void *list = words->data();
  // Earlier lists stay alive: a driver may still hold a pointer into one.
  hob_lists_.push_back(std::move(words));
  // Publishing again redirects the single HOB list entry to the newest list.
  SetConfigurationTable(EFI_HOB_LIST_GUID, list);
  return list;
}

EFI_HANDLE Platform::AddFirmwareVolume(std::vector<std::vector<uint8_t>> files) {
  auto volume = std::make_unique<FirmwareVolumeModel>(*this, std::move(files));
  EFI_HANDLE device = boot_.NewHandle();
  if (boot_.AddProtocol(device, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, volume->Protocol()) !=
      EFI_SUCCESS) {
    throw formats::Error("a new device handle refused the firmware-volume protocol");
  }
  // The handle refers to the protocol by address, so the volume is kept here for the platform's
  // lifetime; moving the unique_ptr does not move the model.
  volumes_.push_back(std::move(volume));
  return device;
}

FirmwareVolumeModel *Platform::FirmwareVolumeOn(EFI_HANDLE device) {
  return FirmwareVolumeFor(static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL *>(
      boot_.FindProtocol(device, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)));
}

// Compares addresses without reading through the pointer, so a protocol that belongs to none of
// this platform's volumes simply yields null.
FirmwareVolumeModel *Platform::FirmwareVolumeFor(const EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol) {
  if (protocol == nullptr) return nullptr;
  for (const auto &volume : volumes_) {
    if (volume->Protocol() == protocol) return volume.get();
  }
  return nullptr;
}

size_t Platform::ReportLeaksSince(uint64_t serial, const std::string &checkpoint) {
  size_t leaks = 0;
  for (const auto &block : boot_.Blocks()) {
    // The limit itself is excluded: with serial 7, block 7 is ignored and block 8 is reported.
    if (block.second.Serial <= serial) continue;
    ++leaks;
    ReportMisuse("pool block #" + std::to_string(block.second.Serial) + " of " +
                 std::to_string(block.second.Size) + " bytes still allocated at " + checkpoint);
  }
  return leaks;
}

// Stores the task priority level at the moment of the call, so later changes to it do not alter
// the record.
void Platform::RecordCall(const char *service) {
  calls_.push_back(ServiceCall{service, boot_.CurrentTpl()});
}

EFI_STATUS Platform::Unprovided(const char *member) {
  RecordCall(member);
  ReportMisuse(std::string(member) + " is not provided by the platform model");
  return EFI_UNSUPPORTED;
}

// Reports the violation but does not stop the service, which continues after this returns. A level
// equal to max_tpl is allowed: with a maximum of 16, a call at 16 passes and one at 31 is
// reported.
void Platform::EnterService(const char *service, EFI_TPL max_tpl) {
  RecordCall(service);
  if (boot_.CurrentTpl() > max_tpl) {
    ReportMisuse(std::string(service) + " called at TPL " + std::to_string(boot_.CurrentTpl()) +
                 ", above the highest allowed " + std::to_string(max_tpl));
  }
}

}  // namespace platform
