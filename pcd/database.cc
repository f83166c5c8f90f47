// Start-up: load the two database images, derive the driver state from their
// headers and publish the protocols on one new handle.
//
// The state is built into locals and made driver-wide only once every piece
// exists, so a start-up that fails installs nothing, leaves the driver state
// untouched and frees whatever it allocated.
#include "pcd/database.h"

#include "pcd/image_view.h"
#include "pcd/verify.h"
#include "pcd/pcd_protocols.h"
#include "pcd/protocols.h"
#include "runtime/bindings.h"
#include "runtime/firmware_data.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/uefi/ffs.h"

DatabaseState Database;

UINTN DxeTokenCount;
UINTN PeiExternalMapSize;
UINTN DxeExternalMapSize;
UINTN PeiSpaceGuidTableSize;
UINTN DxeSpaceGuidTableSize;
BOOLEAN PeiEmpty;
BOOLEAN PeiExternalEmpty;
BOOLEAN DxeExternalEmpty;

TplLock DatabaseLock = TplLockInit(TPL_NOTIFY);

namespace {

// What start-up builds before any of it becomes driver state.
struct DatabaseParts {
  UINT8 *Dxe;
  UINT32 DxeExtent;
  UINT8 *Pei;
  UINT32 PeiExtent;
  BOOLEAN PeiAllocated;  // the empty image made when no HOB was handed over
  const EFI_GUID **Spaces;
  ListEntry *Lists;
};

// One out-of-line free for the parts, not one inlined per buffer.
__attribute__((noinline)) VOID BufferRelease(VOID *Buffer) {
  if (Buffer != nullptr) {
    PoolFree(Buffer);
  }
}

VOID PartsRelease(DatabaseParts *Parts) {
  BufferRelease(Parts->Lists);
  BufferRelease(Parts->Spaces);
  if (Parts->PeiAllocated) {
    BufferRelease(Parts->Pei);
  }
  BufferRelease(Parts->Dxe);
}

// The zero-extended working copy of the DXE image section. Without
// zero-fill bytes the section already is the image as it must lie in memory,
// and its buffer is pool the firmware allocated for us: it becomes the
// working copy itself. Otherwise the stored bytes are copied into a buffer of
// the whole extent and only the zero-fill tail is cleared.
EFI_STATUS DxeWorkingCopy(DatabaseParts *Parts) {
  // A read that succeeds always hands over a buffer.
  VOID *Section;
  UINTN SectionSize;
  EFI_STATUS Status = ReadDxeImage(&Section, &SectionSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ImageBounds Bounds;
  Status = ImageCheck((const UINT8 *)Section, SectionSize, FALSE, &Bounds, nullptr);
  if (!EFI_ERROR(Status) && Bounds.Extent == Bounds.Initialised) {
    Parts->Dxe = (UINT8 *)Section;
    Parts->DxeExtent = Bounds.Extent;
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    Parts->Dxe = (UINT8 *)PoolAllocate(Bounds.Extent);
    if (Parts->Dxe == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      MemCopy(Parts->Dxe, Section, Bounds.Initialised);
      MemZero(Parts->Dxe + Bounds.Initialised, Bounds.Extent - Bounds.Initialised);
      Parts->DxeExtent = Bounds.Extent;
    }
  }
  PoolFree(Section);
  return Status;
}

// The PEI image in place in its HOB, or an empty image of our own.
EFI_STATUS PeiImageFind(DatabaseParts *Parts) {
  const UINT8 *Hob = (const UINT8 *)FirstGuidHob(&PCD_DATABASE_HOB_GUID);
  if (Hob == nullptr) {
    Parts->Pei = (UINT8 *)PoolAllocateZeroed(PCD_HEADER_SIZE);
    if (Parts->Pei == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Parts->PeiAllocated = TRUE;
    Parts->PeiExtent = PCD_HEADER_SIZE;
    return EFI_SUCCESS;
  }
  // Used in place, so the zero-fill area must be in the HOB's data too.
  const UINT8 *Data = (const UINT8 *)GuidHobData(Hob);
  ImageBounds Bounds;
  EFI_STATUS Status = ImageCheck(Data, GuidHobDataSize(Hob), TRUE, &Bounds, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Parts->Pei = const_cast<UINT8 *>(Data);
  Parts->PeiExtent = Bounds.Extent;
  return EFI_SUCCESS;
}

// Proves both images consistent, in a scratch buffer given back at once.
// Out of line, so that a profile tells the proof from the rest of start-up.
__attribute__((noinline)) EFI_STATUS PartsVerify(const DatabaseParts *Parts) {
  UINTN Size = VerifyScratchSize(Parts->Pei, Parts->PeiExtent, Parts->Dxe, Parts->DxeExtent);
  UINT8 *Scratch = nullptr;
  if (Size != 0) {
    Scratch = (UINT8 *)PoolAllocate(Size);
    if (Scratch == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_STATUS Status = ImagePairVerify(Parts->Pei, Parts->PeiExtent, Parts->Dxe, Parts->DxeExtent,
                                      !Parts->PeiAllocated, Scratch, nullptr);
  BufferRelease(Scratch);
  return Status;
}

VOID CountsDerive(DatabaseState &State) {
  const PcdView &Pei = State.Views[1];
  const PcdView &Dxe = State.Views[0];
  UINTN PeiExternal = Pei.ExternalCount;
  UINTN DxeExternal = Dxe.ExternalCount;
  DxeTokenCount = Dxe.TokenCount;
  State.PeiTokenCount = Pei.TokenCount;
  PeiExternalMapSize = PeiExternal * EXTERNAL_ENTRY_SIZE;
  DxeExternalMapSize = DxeExternal * EXTERNAL_ENTRY_SIZE;
  PeiSpaceGuidTableSize = (UINTN)Pei.GuidCount * GUID_ENTRY_SIZE;
  DxeSpaceGuidTableSize = (UINTN)Dxe.GuidCount * GUID_ENTRY_SIZE;
  State.TotalTokenCount = State.PeiTokenCount + Dxe.TokenCount;
  State.PeiPlainCount = State.PeiTokenCount - PeiExternal;
  State.DxePlainCount = Dxe.TokenCount - DxeExternal;
  PeiExternalEmpty = PeiExternal == 0;
  DxeExternalEmpty = DxeExternal == 0;
  PeiEmpty = State.PeiTokenCount == 0;
  State.SpaceListCount = PeiExternal + DxeExternal;
}

VOID StateClear(DatabaseState &State) {
  State = DatabaseState{};
  DxeTokenCount = 0;
  PeiExternalMapSize = 0;
  DxeExternalMapSize = 0;
  PeiSpaceGuidTableSize = 0;
  DxeSpaceGuidTableSize = 0;
  PeiEmpty = FALSE;
  PeiExternalEmpty = FALSE;
  DxeExternalEmpty = FALSE;
}

// A count field of a verified image's header.
UINTN HeaderCount(const UINT8 *Image, UINT32 Field) { return ViewLoad16(Image + Field); }

// Start-up takes the verifier's status alone and asks for no finding (which
// fault, and where): findings are for the tools, which run the same checks
// through verify_host, and the image then keeps no code that records one.
EFI_STATUS ImagesLoad(DatabaseParts *Parts) {
  EFI_STATUS Status = DxeWorkingCopy(Parts);
  if (!EFI_ERROR(Status)) {
    Status = PeiImageFind(Parts);
  }
  if (!EFI_ERROR(Status)) {
    Status = PartsVerify(Parts);
  }
  return Status;
}

// Builds every piece into Parts; on failure the caller releases them.
EFI_STATUS PartsBuild(DatabaseParts *Parts) {
  EFI_STATUS Status = ImagesLoad(Parts);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN TokenCount =
      HeaderCount(Parts->Pei, HDR_TOKEN_COUNT) + HeaderCount(Parts->Dxe, HDR_TOKEN_COUNT);
  UINTN SpaceCount = HeaderCount(Parts->Pei, HDR_EXTERNAL_TOKEN_COUNT) +
                     HeaderCount(Parts->Dxe, HDR_EXTERNAL_TOKEN_COUNT);
  // An empty array gets no buffer: nothing reads SpaceList without external
  // tokens, nor CallbackLists without tokens, and a firmware may answer a
  // size of 0 with success and no buffer.
  if (SpaceCount != 0) {
    Parts->Spaces = (const EFI_GUID **)PoolAllocateZeroed(SpaceCount * sizeof(EFI_GUID *));
  }
  if (TokenCount != 0) {
    // Every head is initialised below, so the buffer needs no clearing.
    Parts->Lists = (ListEntry *)PoolAllocate(TokenCount * sizeof(ListEntry));
  }
  if ((SpaceCount != 0 && Parts->Spaces == nullptr) ||
      (TokenCount != 0 && Parts->Lists == nullptr)) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < TokenCount; Index++) {
    Parts->Lists[Index].Forward = &Parts->Lists[Index];
    Parts->Lists[Index].Back = &Parts->Lists[Index];
  }
  return EFI_SUCCESS;
}

// Makes the parts the driver state. Nothing fails here, so the state is
// filled in place.
VOID StateFill(const DatabaseParts &Parts) {
  DatabaseState &State = DatabaseBase();
  PcdView &Pei = State.Views[1];
  PcdView &Dxe = State.Views[0];
  ViewOpen(&Pei, Parts.Pei, Parts.PeiExtent, 1);
  ViewOpen(&Dxe, Parts.Dxe, Parts.DxeExtent, 1 + (UINTN)Pei.TokenCount);
  // The DXE working copy's byte decides the SKU for both images.
  if (!Parts.PeiAllocated) {
    ViewSetActiveSkuId(Dxe, ViewActiveSkuId(Pei));
  }
  CountsDerive(State);
  State.SpaceList = Parts.Spaces;
  State.CallbackLists = Parts.Lists;
}

// Gives back what the parts hold and forgets the state made of them.
VOID DatabaseRelease(DatabaseParts *Parts, DatabaseState &State) {
  PartsRelease(Parts);
  StateClear(State);
}

// Installs the protocols on a new handle. A failure gives the state back
// unless some protocol stays installed: the tables may still be reached then.
EFI_STATUS ProtocolsInstall(DatabaseParts *Parts, DatabaseState &State) {
  EFI_BOOT_SERVICES *Services = BootServices;
  EFI_STATUS Status =
      Services->InstallMultipleProtocolInterfaces(&State.PcdHandle, &PCD_TOKEN_PROTOCOL_GUID,
                                                  (VOID *)&TokenProtocolTable,
                                                  &EFI_PCD_PROTOCOL_GUID, (VOID *)&PcdProtocolTable,
                                                  nullptr);
  if (EFI_ERROR(Status)) {
    // Nothing refers to the state.
    DatabaseRelease(Parts, State);
    return Status;
  }
  // Names come from the DXE image alone; the PEI image's table plays no part.
  if (State.Views[0].NameTable == nullptr) {
    return Status;
  }
  Status =
      Services->InstallMultipleProtocolInterfaces(&State.PcdHandle, &PCD_TOKEN_INFO_PROTOCOL_GUID,
                                                  (VOID *)&TokenInfoProtocolTable,
                                                  &EFI_GET_PCD_INFO_PROTOCOL_GUID,
                                                  (VOID *)&PcdInfoProtocolTable, nullptr);
  if (EFI_ERROR(Status)) {
    // The firmware unloads a driver whose entry failed, so the first pair
    // must not stay installed pointing into it.
    // If even that fails, the state stays: the tables may still be reached.
    if (!EFI_ERROR(Services->UninstallMultipleProtocolInterfaces(
            State.PcdHandle, &PCD_TOKEN_PROTOCOL_GUID, (VOID *)&TokenProtocolTable,
            &EFI_PCD_PROTOCOL_GUID, (VOID *)&PcdProtocolTable, nullptr))) {
      DatabaseRelease(Parts, State);
    }
  }
  return Status;
}

}  // namespace

EFI_STATUS ReadDxeImage(VOID **Section, UINTN *SectionSize) {
  return ReadOwnSection(EFI_SECTION_RAW, 0, Section, SectionSize);
}

EFI_STATUS DatabaseInit(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  DatabaseParts Parts = {};
  EFI_STATUS Status = PartsBuild(&Parts);
  if (EFI_ERROR(Status)) {
    PartsRelease(&Parts);
    return Status;
  }
  StateFill(Parts);
  return ProtocolsInstall(&Parts, DatabaseBase());
}

#if !defined(EFI_IMAGE_BUILD)
VOID DatabaseResetForTest() {
  // The platform that held the pool is gone: forget, do not free.
  StateClear(Database);
  DatabaseLock = TplLockInit(TPL_NOTIFY);
}
#endif
