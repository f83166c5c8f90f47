// Walks of bare token numbers, of the external token numbers of one token
// space (PEI entries, then DXE entries), and of the token spaces themselves.
#include "pcd/enumerate.h"

#include "pcd/database.h"
#include "pcd/image_view.h"
#include "pcd/resolve.h"
#include "runtime/guid.h"
#include "runtime/pool.h"

namespace {

// The distinct token spaces of one image's external map.
struct SpaceArray {
  const EFI_GUID **Spaces;
  UINTN Count;
};

// First map position at or after Start whose entry belongs to space K (and,
// when Wanted is given, carries that external token); Count when none.
UINT32 MapFind(const PcdView &View, UINT32 Start, UINT32 K, const UINT32 *Wanted) {
  UINT32 Count = View.ExternalCount;
  for (UINT32 Position = Start; Position < Count; Position++) {
    ExternalMapEntry Entry = ViewExternalEntry(View, Position);
    if (Entry.GuidIndex == K && (Wanted == nullptr || Entry.ExternalToken == *Wanted)) {
      return Position;
    }
  }
  return Count;
}

EFI_STATUS NextExternalToken(const PcdView &View, const EFI_GUID *Guid, UINTN *TokenNumber) {
  UINT32 K;
  if (!SpaceIndexFind(View, Guid, &K)) {
    return EFI_NOT_FOUND;
  }
  UINT32 Count = View.ExternalCount;
  UINT32 First = MapFind(View, 0, K, nullptr);
  if (First == Count) {
    return EFI_NOT_FOUND;
  }
  if (*TokenNumber == 0) {
    *TokenNumber = ViewExternalEntry(View, First).ExternalToken;
    return EFI_SUCCESS;
  }
  UINT32 Current;
  if (!NumberArgument(*TokenNumber, &Current)) {
    return EFI_NOT_FOUND;
  }
  UINT32 At = MapFind(View, First, K, &Current);
  if (At == Count) {
    return EFI_NOT_FOUND;
  }
  UINT32 Next = MapFind(View, At + 1, K, nullptr);
  if (Next == Count) {
    *TokenNumber = 0;
    return EFI_NOT_FOUND;
  }
  *TokenNumber = ViewExternalEntry(View, Next).ExternalToken;
  return EFI_SUCCESS;
}

// The spaces of a non-empty external map in order of first occurrence, as
// pointers into the image's GUID table. The caller frees Spaces.
BOOLEAN CollectTokenSpaces(const PcdView &View, SpaceArray *Result) {
  UINT32 Count = View.ExternalCount;
  Result->Count = 0;
  Result->Spaces =
      static_cast<const EFI_GUID **>(PoolAllocateZeroed(Count * sizeof(const EFI_GUID *)));
  if (Result->Spaces == nullptr) {
    return FALSE;
  }
  for (UINT32 Position = 0; Position < Count; Position++) {
    // Every GuidIndex was proved to lie inside the table.
    const EFI_GUID *Space = ViewGuid(View, ViewExternalEntry(View, Position).GuidIndex);
    BOOLEAN Seen = FALSE;
    for (UINTN Index = 0; Index < Result->Count && !Seen; Index++) {
      Seen = Result->Spaces[Index] == Space;
    }
    if (!Seen) {
      Result->Spaces[Result->Count++] = Space;
    }
  }
  return TRUE;
}

BOOLEAN ListedAmong(const SpaceArray *Spaces, const EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < Spaces->Count; Index++) {
    if (GuidEqual(Spaces->Spaces[Index], Guid)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Fills SpaceList once: PEI spaces, then DXE spaces the PEI image lacks.
//
// A caller at a higher TPL may arrive while a fill runs and find the list
// still unfilled. Every fill computes the same elements at the same
// positions, so two interleaved fills store identical values; and a fill
// stores element 0, the filled mark, last, after the other elements and the
// count, so a reader that sees the mark sees the whole list. Nothing is
// stored before both temporary arrays exist, so pool exhaustion leaves the
// list unfilled for a later call to try again.
EFI_STATUS SpaceListFill() {
  SpaceArray Pei = {nullptr, 0};
  SpaceArray Dxe = {nullptr, 0};
  if (!PeiExternalEmpty && !CollectTokenSpaces(PeiView, &Pei)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!DxeExternalEmpty && !CollectTokenSpaces(DxeView, &Dxe)) {
    if (Pei.Spaces != nullptr) {
      PoolFree(Pei.Spaces);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_GUID *volatile *List = SpaceList;
  const EFI_GUID *First = nullptr;
  UINTN Listed = 0;
  for (UINTN Index = 0; Index < Pei.Count + Dxe.Count; Index++) {
    BOOLEAN FromPei = Index < Pei.Count;
    const EFI_GUID *Space = FromPei ? Pei.Spaces[Index] : Dxe.Spaces[Index - Pei.Count];
    if (!FromPei && ListedAmong(&Pei, Space)) {
      continue;
    }
    if (Listed == 0) {
      First = Space;
    } else {
      List[Listed] = Space;
    }
    Listed++;
  }
  SpaceListCount = Listed;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  List[0] = First;
  if (Pei.Spaces != nullptr) {
    PoolFree(Pei.Spaces);
  }
  if (Dxe.Spaces != nullptr) {
    PoolFree(Dxe.Spaces);
  }
  return EFI_SUCCESS;
}

// True when the PEI map holds (Guid, ExternalToken) too. Lookups resolve such
// a pair to the PEI entry, so the DXE entry is shadowed; handing it out would
// send the next step back into the PEI entries and the walk would never end.
BOOLEAN ShadowedByPei(const EFI_GUID *Guid, UINTN ExternalToken) {
  UINT32 K;
  if (PeiExternalEmpty || !SpaceIndexFind(PeiView, Guid, &K)) {
    return FALSE;
  }
  UINT32 Wanted = static_cast<UINT32>(ExternalToken);
  return MapFind(PeiView, 0, K, &Wanted) != PeiView.ExternalCount;
}

// The DXE step of a space walk, passing over entries the PEI map shadows.
EFI_STATUS NextDxeExternalToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  EFI_STATUS Status = NextExternalToken(DxeView, Guid, TokenNumber);
  while (Status == EFI_SUCCESS && ShadowedByPei(Guid, *TokenNumber)) {
    Status = NextExternalToken(DxeView, Guid, TokenNumber);
  }
  return Status;
}

BOOLEAN TokenIsPlainOrZero(UINTN TokenNumber) {
  return TokenNumber == 0 || TokenIsPlain(TokenNumber);
}

}  // namespace

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (Guid != nullptr) {
    if (PeiExternalEmpty && DxeExternalEmpty) {
      return EFI_NOT_FOUND;
    }
    if (!PeiExternalEmpty) {
      EFI_STATUS Status = NextExternalToken(PeiView, Guid, TokenNumber);
      if (Status == EFI_SUCCESS || DxeExternalEmpty) {
        return Status;
      }
    }
    // The DXE step continues from the cursor the PEI step left (0 after the
    // space's last PEI entry).
    return NextDxeExternalToken(Guid, TokenNumber);
  }

  if (!TokenIsPlainOrZero(*TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  UINTN Next = *TokenNumber + 1;
  if (TokenIsPlain(Next)) {
    *TokenNumber = Next;
    return EFI_SUCCESS;
  }
  // Past the PEI plain range: the walk goes on with the first DXE plain token.
  if (Next <= PeiTokenCount && DxePlainCount != 0) {
    *TokenNumber = PeiTokenCount + 1;
    return EFI_SUCCESS;
  }
  *TokenNumber = 0;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) {
  if (PeiExternalEmpty && DxeExternalEmpty) {
    return EFI_NOT_FOUND;
  }
  const EFI_GUID *volatile *List = SpaceList;
  if (List[0] == nullptr) {
    EFI_STATUS Status = SpaceListFill();
    if (Status != EFI_SUCCESS) {
      return Status;
    }
  }
  // The count is read only after the filled mark was seen.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (*Guid == nullptr) {
    *Guid = List[0];
    return EFI_SUCCESS;
  }
  UINTN Count = SpaceListCount;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (GuidEqual(List[Index], *Guid)) {
      *Guid = Index + 1 < Count ? List[Index + 1] : nullptr;
      return *Guid != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
  }
  return EFI_NOT_FOUND;
}
