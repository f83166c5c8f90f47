// Walks of bare token numbers, of the external token numbers of one token
// space (PEI entries, then DXE entries), and of the token spaces themselves.
#include "pcd/enumerate.h"

#include "pcd/database.h"
#include "pcd/image_view.h"
#include "pcd/resolve.h"
#include "runtime/guid.h"

namespace {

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

// Position of Guid among the first Count entries of the list, whose element
// 0 is given as First (a fill stores it last); Count when it is not there.
UINTN ListPosition(const EFI_GUID *const volatile *List, const EFI_GUID *First, UINTN Count,
                   const EFI_GUID *Guid) {
  UINTN Index = 0;
  for (; Index < Count; Index++) {
    if (GuidEqual(Index == 0 ? First : List[Index], Guid)) {
      break;
    }
  }
  return Index;
}

// Fills SpaceList once, in place: the spaces of the PEI map in order of
// first occurrence, then those of the DXE map the PEI image lacks. The list
// has a slot for every map entry, so the fill needs no pool and cannot fail.
//
// A caller at a higher TPL may arrive while a fill runs and find the list
// still unfilled. Every fill computes the same elements at the same
// positions, so two interleaved fills store identical values; and a fill
// stores element 0, the filled mark, last, after the other elements and the
// count, so a reader that sees the mark sees the whole list.
VOID SpaceListFill() {
  const EFI_GUID *volatile *List = SpaceList;
  const EFI_GUID *First = nullptr;
  UINTN Listed = 0;
  for (const PcdView *View = HeldInRegister(&PeiView);; View = &DxeView) {
    for (UINT32 Position = 0; Position < View->ExternalCount; Position++) {
      // Every GuidIndex was proved to lie inside the table.
      const EFI_GUID *Space = ViewGuid(*View, ViewExternalEntry(*View, Position).GuidIndex);
      if (ListPosition(List, First, Listed, Space) != Listed) {
        continue;
      }
      if (Listed == 0) {
        First = Space;
      } else {
        List[Listed] = Space;
      }
      Listed++;
    }
    if (View == &DxeView) {
      break;
    }
  }
  SpaceListCount = Listed;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  List[0] = First;
}

// True when the PEI map holds (Guid, ExternalToken) too. Lookups resolve such
// a pair to the PEI entry, so the DXE entry is shadowed; handing it out would
// send the next step back into the PEI entries and the walk would never end.
BOOLEAN ShadowedByPei(const EFI_GUID *Guid, UINTN ExternalToken) {
  UINT32 K;
  if (!SpaceIndexFind(PeiView, Guid, &K)) {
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
    // The DXE step continues from the cursor the PEI step left (0 after the
    // space's last PEI entry). An image without external tokens finds none.
    EFI_STATUS Status = NextExternalToken(PeiView, Guid, TokenNumber);
    if (Status == EFI_SUCCESS) {
      return Status;
    }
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
  // Without external tokens start-up made no list.
  const EFI_GUID *volatile *List = SpaceList;
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (List[0] == nullptr) {
    SpaceListFill();
  }
  // The count is read only after the filled mark was seen.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (*Guid == nullptr) {
    *Guid = List[0];
    return EFI_SUCCESS;
  }
  UINTN Count = SpaceListCount;
  UINTN Index = ListPosition(List, List[0], Count, *Guid);
  if (Index == Count) {
    return EFI_NOT_FOUND;
  }
  *Guid = Index + 1 < Count ? List[Index + 1] : nullptr;
  return *Guid != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}
