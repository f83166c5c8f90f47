// Tallyman's start-up and operations on hostile database images. Input: a
// flag byte (PEI HOB present, DXE section present), the PEI image and the DXE
// image (each a 16-bit length and its bytes), then operations of a few bytes
// each until the input ends. The host build of the driver starts on a fresh
// platform; after start-up and after every operation the target checks:
//  - a refused start leaves nothing allocated and no protocol installed;
//  - every pointer the driver hands out lies, with the size it reports,
//    inside the PEI image, the DXE working copy, or (for VPD tokens only) the
//    mapped VPD window; values are read only through such pointers;
//  - names from GetInfo are NUL-terminated pool buffers the caller frees;
//  - no misuse is reported by the platform and nothing leaks: the only pool
//    that may stay is the start-up's and the callback registrations';
//  - start-up's work stays within a budget linear in the images' bytes, and
//    no set calls more callbacks than twice the registrations (each once, and
//    once more in the set that a self re-arming callback makes inside it).
// Reads and writes of a token that may be VPD (VPD, or SKU with VPD elements)
// and points outside the window are skipped: the VPD layout belongs to the
// firmware build, and the driver trusts it.
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/ffs.h"
#include "formats/hob_list.h"
#include "pcd/database.h"
#include "pcd/image_format.h"
#include "pcd/pcd_protocols.h"
#include "platform/platform.h"
#include "runtime/entry_frame.h"
#include "runtime/uefi/hob.h"
#include "runtime/uefi/loaded_image.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/pcd_input.h"
#include "tests/fuzz/resource_bounds.h"

namespace {

constexpr uintptr_t kVpdAddress = 0x70000000;
constexpr size_t kVpdSize = 0x10000;

// Mapped once for the process, at the address VPD offsets name directly.
bool VpdWindowMapped() {
  static const bool mapped = [] {
    void *at = mmap(reinterpret_cast<void *>(kVpdAddress), kVpdSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (at != reinterpret_cast<void *>(kVpdAddress)) return false;
    for (size_t i = 0; i < kVpdSize; ++i) static_cast<uint8_t *>(at)[i] = uint8_t(i * 7);
    return true;
  }();
  return mapped;
}

struct Range {
  const uint8_t *Start = nullptr;
  size_t Size = 0;
  bool Holds(const void *at, size_t size) const {
    const uint8_t *p = static_cast<const uint8_t *>(at);
    return Start != nullptr && p >= Start && size <= Size && size_t(p - Start) <= Size - size;
  }
};

const EFI_GUID *g_callback_guid_seen = nullptr;
size_t g_callback_calls = 0;
Range g_pei, g_dxe;

bool InImages(const void *at, size_t size) {
  return g_pei.Holds(at, size) || g_dxe.Holds(at, size);
}

VOID EFIAPI WatchA(const EFI_GUID *guid, UINTN, VOID *data, UINTN size) {
  g_callback_guid_seen = guid;
  ++g_callback_calls;
  // Callers' data: the driver passes what it was asked to store, so only its
  // presence is checked.
  FUZZ_CHECK(size == 0 || data != nullptr);
}
VOID EFIAPI WatchB(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
  WatchA(guid, token, data, size);
}

// The callbacks one set may make: each registration once in the set, and
// once more in the one set a re-arming callback makes inside it. Counted
// from the set's start, so that a set that would never return is stopped.
size_t g_set_calls_start = 0;
size_t g_set_calls_bound = 0;
PCD_TOKEN_PROTOCOL *g_token_protocol = nullptr;
bool g_rearming = false;

void CheckSetCallbacks(UINTN token) {
  const size_t calls = g_callback_calls - g_set_calls_start;
  FUZZ_CHECK(calls <= g_set_calls_bound, "a set of token " + std::to_string(token) + " made " +
                                             std::to_string(calls) + " callbacks, more than " +
                                             std::to_string(g_set_calls_bound));
}

// A set of `token` with `size` bytes from `data`, by the member of its width.
void SetAnyWidth(UINTN token, const VOID *data, UINTN size) {
  uint64_t value = 0;
  if (data != nullptr) std::memcpy(&value, data, size < 8 ? size : 8);
  switch (size) {
    case 1: (void)g_token_protocol->TokenSet8(token, UINT8(value)); break;
    case 2: (void)g_token_protocol->TokenSet16(token, UINT16(value)); break;
    case 4: (void)g_token_protocol->TokenSet32(token, UINT32(value)); break;
    case 8: (void)g_token_protocol->TokenSet64(token, value); break;
    default: {
      std::vector<uint8_t> copy;
      if (data != nullptr)
        copy.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
      UINTN length = size;
      (void)g_token_protocol->TokenSetPtr(token, &length, copy.empty() ? nullptr : copy.data());
    }
  }
}

// The self re-arming callback: it cancels and registers itself again, then
// sets its own token once, behind a guard against its own re-entry.
VOID EFIAPI Rearm(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
  WatchA(guid, token, data, size);
  CheckSetCallbacks(token);
  if (g_rearming || guid != nullptr) return;
  g_rearming = true;
  // Registered again only once cancelled, so that it holds one entry still.
  if (g_token_protocol->CancelCallback(nullptr, token, Rearm) == EFI_SUCCESS)
    (void)g_token_protocol->CallbackOnSet(nullptr, token, Rearm);
  SetAnyWidth(token, data, size);
  g_rearming = false;
}

class Session {
 public:
  Session(const std::vector<uint8_t> &pei, bool with_pei, const std::vector<uint8_t> &dxe,
          bool with_dxe)
      : work_bound_(fuzz_pcd::StartUpWorkBound(with_pei ? pei : std::vector<uint8_t>{},
                                               with_dxe ? dxe : std::vector<uint8_t>{})),
        input_bytes_((with_pei ? pei.size() : 0) + (with_dxe ? dxe.size() : 0)) {
    if (with_pei) {
      formats::HobListBuilder hobs;
      hobs.AddGuidHob(PCD_DATABASE_HOB_GUID, pei);
      auto *list = static_cast<uint8_t *>(plat_.PublishHobList(hobs));
      // The image may use the HOB's padding as its zero-fill area.
      const uint16_t hob_length =
          formats::LoadLe16(list + __builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
      g_pei.Start = list + sizeof(EFI_HOB_GUID_TYPE);
      g_pei.Size = hob_length - sizeof(EFI_HOB_GUID_TYPE);
    } else {
      g_pei = Range{};
    }
    std::vector<formats::FfsSection> sections;
    if (with_dxe) sections.push_back({EFI_SECTION_RAW, dxe});
    sections.push_back({EFI_SECTION_USER_INTERFACE, formats::UserInterfaceSectionData("T")});
    EFI_HANDLE device = plat_.AddFirmwareVolume(
        {formats::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER, sections)});
    loaded_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    loaded_.SystemTable = plat_.SystemTable();
    loaded_.DeviceHandle = device;
    image_ = plat_.Boot().NewHandle();
    plat_.Boot().AddProtocol(image_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_);
  }

  // Starts the driver; true when it runs and its protocols are there.
  bool Start() {
    DatabaseResetForTest();
    const size_t before = plat_.Boot().OutstandingBlocks();
    plat_.Activate();
    const fuzz::WorkMeter work;
    const EFI_STATUS status = DriverEntry(image_, plat_.SystemTable());
    const uint64_t done = work.Done();
    fuzz::Show("start-up work", done, work_bound_, input_bytes_);
    FUZZ_CHECK(done <= work_bound_, "start-up's work grows faster than the images: " +
                                        fuzz::Figures(done, work_bound_, input_bytes_));
    CheckNoMisuse();
    if (EFI_ERROR(status)) {
      FUZZ_CHECK(plat_.Boot().OutstandingBlocks() == before, "a refused start kept pool");
      for (const EFI_GUID &guid : {PCD_TOKEN_PROTOCOL_GUID, EFI_PCD_PROTOCOL_GUID,
                                   PCD_TOKEN_INFO_PROTOCOL_GUID, EFI_GET_PCD_INFO_PROTOCOL_GUID}) {
        FUZZ_CHECK(plat_.Boot().HandlesWith(guid).empty(), "a refused start installed a protocol");
      }
      return false;
    }
    token_ = static_cast<PCD_TOKEN_PROTOCOL *>(Locate(PCD_TOKEN_PROTOCOL_GUID));
    g_token_protocol = token_;
    pcd_ = static_cast<EFI_PCD_PROTOCOL *>(Locate(EFI_PCD_PROTOCOL_GUID));
    info_ = static_cast<PCD_TOKEN_INFO_PROTOCOL *>(Locate(PCD_TOKEN_INFO_PROTOCOL_GUID));
    FUZZ_CHECK(token_ != nullptr && pcd_ != nullptr);
    FUZZ_CHECK((info_ != nullptr) == (Locate(EFI_GET_PCD_INFO_PROTOCOL_GUID) != nullptr));
    // The working copy is the pool block that holds the DXE image.
    g_dxe = Range{};
    for (const auto &block : plat_.Boot().Blocks()) {
      const uint8_t *start = static_cast<const uint8_t *>(block.first);
      if (DxeImage != nullptr && DxeImage >= start && DxeImage < start + block.second.Size) {
        g_dxe.Start = start;
        g_dxe.Size = block.second.Size;
      }
    }
    after_start_ = plat_.Boot().OutstandingBlocks();
    return true;
  }

  void Run(fuzz::Input &input) {
    while (input.Remaining() != 0) {
      const uint8_t op = input.U8();
      const UINTN token = input.U16() % (TotalTokenCount + 2);
      switch (op % 8) {
        case 0: Read(token); break;
        case 1: Write(token, input); break;
        case 2: WriteBuffer(token, input); break;
        case 3: Callback(token, input.U8()); break;
        case 4: Walk(); break;
        case 5: token_->SetSku(token); break;
        case 6: Info(token); break;
        case 7: ArmFault(input); break;
      }
      plat_.Boot().ClearFaults();
      CheckNoMisuse();
    }
    // Registrations hold one pool entry each; anything else new is a leak.
    FUZZ_CHECK(plat_.Boot().OutstandingBlocks() <= after_start_ + registrations_, "pool leaked");
  }

 private:
  platform::Platform plat_;
  EFI_LOADED_IMAGE_PROTOCOL loaded_{};
  EFI_HANDLE image_ = nullptr;
  PCD_TOKEN_PROTOCOL *token_ = nullptr;
  EFI_PCD_PROTOCOL *pcd_ = nullptr;
  PCD_TOKEN_INFO_PROTOCOL *info_ = nullptr;
  size_t after_start_ = 0;
  size_t registrations_ = 0;
  uint64_t work_bound_;
  size_t input_bytes_;

  void *Locate(const EFI_GUID &guid) {
    void *interface = nullptr;
    EFI_BOOT_SERVICES *boot = plat_.SystemTable()->BootServices;
    return boot->LocateProtocol(&guid, nullptr, &interface) == EFI_SUCCESS ? interface : nullptr;
  }

  static std::string Where(const void *at) {
    auto offset = [&](const Range &r) {
      return std::to_string(static_cast<const uint8_t *>(at) - r.Start) + "/" +
             std::to_string(r.Size);
    };
    return " at PEI " + offset(g_pei) + ", DXE " + offset(g_dxe);
  }

  void CheckNoMisuse() {
    FUZZ_CHECK(plat_.Misuse().empty(), plat_.Misuse().empty() ? "" : plat_.Misuse().front());
  }

  // Whether a token's value may lie where the firmware build put VPD data: a
  // VPD token, or a SKU token (whose elements may be VPD). The verifier has
  // proved the token table is in the image.
  bool MayBeVpd(UINTN token) {
    if (!TokenNumberValid(token)) return false;
    const bool pei = TokenIsPei(token);
    const Range &image = pei ? g_pei : g_dxe;
    if (image.Start == nullptr || image.Size < PCD_HEADER_SIZE) return false;
    const UINTN index = pei ? token - 1 : token - 1 - PeiTokenCount;
    const uint32_t table = formats::LoadLe32(image.Start + HDR_TOKEN_TABLE_OFFSET);
    if (uint64_t(table) + 4 * uint64_t(index) + 4 > image.Size) return false;
    const uint32_t descriptor = formats::LoadLe32(image.Start + table + 4 * index);
    return (descriptor & (TOKEN_KIND_VPD | TOKEN_KIND_SKU)) != 0;
  }

  // The pointer reader first: true when the token's value may be read or
  // written, that is when it lies in the images or the VPD window. A pointer
  // elsewhere is a fault, unless the token may be VPD (then it is skipped).
  bool Reachable(UINTN token) {
    if (!TokenNumberValid(token)) return true;  // the driver must refuse it alone
    const UINTN size = token_->TokenGetSize(token);
    const void *at = token_->TokenGetPtr(token);
    if (InImages(at, size)) return true;
    const Range vpd{reinterpret_cast<const uint8_t *>(kVpdAddress), kVpdSize};
    if (VpdWindowMapped() && vpd.Holds(at, size)) return true;
    FUZZ_CHECK(MayBeVpd(token), "a pointer result outside the images: token " +
                                    std::to_string(token) + " size " + std::to_string(size) +
                                    Where(at));
    return false;
  }

  void Read(UINTN token) {
    if (!Reachable(token)) return;
    switch (token_->TokenGetSize(token)) {
      case 1:
        (void)token_->TokenGet8(token);
        (void)token_->TokenGetBool(token);
        break;
      case 2: (void)token_->TokenGet16(token); break;
      case 4: (void)token_->TokenGet32(token); break;
      case 8: (void)token_->TokenGet64(token); break;
      default: break;
    }
  }

  void Write(UINTN token, fuzz::Input &input) {
    const uint64_t value = uint64_t(input.U32()) | uint64_t(input.U32()) << 32;
    const uint8_t width = input.U8();
    if (!Reachable(token)) return;
    const size_t calls = StartSet();
    switch (width % 5) {
      case 0: (void)token_->TokenSet8(token, UINT8(value)); break;
      case 1: (void)token_->TokenSet16(token, UINT16(value)); break;
      case 2: (void)token_->TokenSet32(token, UINT32(value)); break;
      case 3: (void)token_->TokenSet64(token, value); break;
      case 4: (void)token_->TokenSetBool(token, BOOLEAN(value & 1)); break;
    }
    CheckCallbacks(token, calls);
  }

  // A set calls each registration at most once, and a set inside a callback
  // (the re-arming one's) once more: never more than twice the registrations.
  size_t StartSet() {
    g_set_calls_start = g_callback_calls;
    g_set_calls_bound = 2 * registrations_;
    return g_callback_calls;
  }
  void CheckCallbacks(UINTN token, size_t) { CheckSetCallbacks(token); }

  void WriteBuffer(UINTN token, fuzz::Input &input) {
    std::vector<uint8_t> buffer = input.Bytes(input.U8());
    UINTN size = buffer.size();
    if (!Reachable(token)) return;
    const size_t calls = StartSet();
    (void)token_->TokenSetPtr(token, &size, buffer.empty() ? nullptr : buffer.data());
    CheckCallbacks(token, calls);
  }

  void Callback(UINTN token, uint8_t how) {
    EFI_PCD_PROTOCOL_CALLBACK function = (how & 4) != 0 ? Rearm : (how & 1) != 0 ? WatchA : WatchB;
    if ((how & 2) != 0) {
      (void)token_->CancelCallback(nullptr, token, function);
    } else if (token_->CallbackOnSet(nullptr, token, function) == EFI_SUCCESS) {
      ++registrations_;
    }
  }

  // Every walk ends, and its cursors are tokens or GUIDs inside the images.
  void Walk() {
    UINTN cursor = 0;
    for (UINTN steps = 0;; ++steps) {
      FUZZ_CHECK(steps <= TotalTokenCount + 1, "the token walk does not end");
      if (token_->GetNextToken(nullptr, &cursor) != EFI_SUCCESS || cursor == 0) break;
      FUZZ_CHECK(TokenNumberValid(cursor));
    }
    const EFI_GUID *space = nullptr;
    for (UINTN spaces = 0;; ++spaces) {
      FUZZ_CHECK(spaces <= TotalTokenCount + 1, "the space walk does not end");
      if (token_->GetNextTokenSpace(&space) != EFI_SUCCESS || space == nullptr) break;
      FUZZ_CHECK(InImages(space, sizeof(EFI_GUID)),
                 "a space GUID outside the images" + Where(space));
      UINTN external = 0;
      for (UINTN steps = 0;; ++steps) {
        FUZZ_CHECK(steps <= TotalTokenCount + 1, "an external walk does not end");
        if (token_->GetNextToken(space, &external) != EFI_SUCCESS || external == 0) break;
        (void)pcd_->GetSize(space, external);
      }
    }
  }

  void Info(UINTN token) {
    if (info_ == nullptr) return;
    EFI_PCD_INFO info{};
    if (info_->TokenGetInfo(token, &info) != EFI_SUCCESS) return;
    if (info.PcdName == nullptr) return;
    const auto &blocks = plat_.Boot().Blocks();
    auto block = blocks.find(info.PcdName);
    FUZZ_CHECK(block != blocks.end(), "a name that is not a pool buffer of its own");
    FUZZ_CHECK(std::memchr(info.PcdName, 0, block->second.Size) != nullptr, "an unterminated name");
    plat_.SystemTable()->BootServices->FreePool(info.PcdName);
  }

  // The next call of one service fails, or answers a warning or success
  // without its result.
  void ArmFault(fuzz::Input &input) {
    static const char *const kServices[] = {"AllocatePool", "GetVariable", "SetVariable"};
    static const EFI_STATUS kAnswers[] = {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR,
                                          EFI_WARN_BUFFER_TOO_SMALL, EFI_SUCCESS};
    const uint8_t choice = input.U8();
    platform::FaultPlan plan;
    plan.Service = kServices[(choice & 3) % 3];
    plan.Status = kAnswers[(choice >> 2) & 3];
    plan.Nth = 1 + ((choice >> 4) & 3);
    plat_.Boot().AddFault(plan);
    Read(input.U16() % (TotalTokenCount + 1));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.U8();
  const std::vector<uint8_t> pei = fuzz_pcd::WithSmallZeroFill(input.Piece());
  const std::vector<uint8_t> dxe = fuzz_pcd::WithSmallZeroFill(input.Piece());
  Session session(pei, (flags & 1) == 0, dxe, (flags & 2) == 0);
  if (session.Start()) session.Run(input);
  return 0;
}
