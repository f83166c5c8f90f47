// Token resolution: which image holds a token, which descriptor describes
// it, which per-SKU element is in force and where its sizes are kept. The
// images are verified, so every table, head and run read here lies inside
// its image; the walks stay walks, kept short per step. Uncommon paths are
// marked minsize (built for size).
#include "pcd/resolve.h"

#include "runtime/guid.h"

namespace {

struct SkuIdList {
  const UINT8 *Ids;
  UINT32 Count;
};

SkuIdList SkuIdListOf(const PcdView &View, UINT32 Descriptor) {
  const UINT8 *List = View.Base + ViewLoad32(View.Base + (Descriptor & TOKEN_OFFSET_MASK) +
                                             SKU_HEAD_SKU_LIST_OFFSET);
  return SkuIdList{List + 1, List[0]};
}

// First position of Id in the list; the list's Count when it is absent.
// Out of line: only the uncommon SKU cases come here.
__attribute__((noinline)) UINT32 SkuPosition(SkuIdList List, UINT8 Id) {
  for (UINT32 Position = 0; Position < List.Count; Position++) {
    if (List.Ids[Position] == Id) {
      return Position;
    }
  }
  return List.Count;
}

UINT8 ActiveSkuId() { return ViewActiveSkuId(DxeView); }

// Two GUIDs at any alignment, compared a word at a time.
__attribute__((always_inline)) inline BOOLEAN GuidBytesEqual(const VOID *A, const VOID *B) {
  const UINT8 *X = (const UINT8 *)A;
  const UINT8 *Y = (const UINT8 *)B;
  return ViewLoad32(X) == ViewLoad32(Y) && ViewLoad32(X + 4) == ViewLoad32(Y + 4) &&
         ViewLoad32(X + 8) == ViewLoad32(Y + 8) && ViewLoad32(X + 12) == ViewLoad32(Y + 12);
}

}  // namespace

// Only the walks and the information queries search the table: the
// runtime's compare serves, rather than a copy of it inline.
__attribute__((minsize)) BOOLEAN SpaceIndexFind(const PcdView &View, const EFI_GUID *Guid,
                                                UINT32 *Index) {
  const UINT8 *Entry = View.GuidTable;
  for (UINT32 At = 0; At < View.GuidCount; At++, Entry += GUID_ENTRY_SIZE) {
    if (GuidEqual((const EFI_GUID *)Entry, Guid)) {
      *Index = At;
      return TRUE;
    }
  }
  return FALSE;
}

__attribute__((minsize)) UINT32 MapFind(const PcdView &View, UINT32 Start, UINT32 K,
                                        const UINT32 *Wanted) {
  UINT32 Count = View.ExternalCount;
  for (UINT32 Position = Start; Position < Count; Position++) {
    ExternalMapEntry Entry = ViewExternalEntry(View, Position);
    if (Entry.GuidIndex == K && (Wanted == nullptr || Entry.ExternalToken == *Wanted)) {
      return Position;
    }
  }
  return Count;
}

// The map is walked by external number, and only an entry with the wanted
// number has its space GUID compared. An image's GUID table holds no GUID
// twice and its map no pair twice (start-up refused both), so the entry found
// is the one that the GUID's table index and the number name together.
UINT32 ExternalTokenLookup(const EFI_GUID *Guid, UINT32 ExternalToken) {
  if (Guid == nullptr) {
    return 0;
  }
  // The PEI image's map first, then the DXE image's. An empty PEI image
  // has no map entries: no image has more external tokens than tokens.
  const PcdView *View = HeldInRegister(&PeiView);
  for (;;) {
    const UINT8 *Entry = View->ExternalMap;
    const UINT8 *End = Entry + (UINTN)View->ExternalCount * EXTERNAL_ENTRY_SIZE;
    for (; Entry < End; Entry += EXTERNAL_ENTRY_SIZE) {
      if (ViewLoad32(Entry + EXTERNAL_ENTRY_EXTERNAL_TOKEN) == ExternalToken &&
          GuidBytesEqual(ViewGuid(*View, ViewLoad16(Entry + EXTERNAL_ENTRY_GUID_INDEX)), Guid)) {
        return ViewLoad16(Entry + EXTERNAL_ENTRY_LOCAL_TOKEN);
      }
    }
    if (View == &DxeView) {
      return 0;
    }
    View = &DxeView;
  }
}

// The element of SKU token N that the active SKU selects, or else SKU 0's.
// Finds its own view and descriptor, so that the common case's caller needs
// to keep nothing for it.
__attribute__((noinline, minsize)) UINT32 SkuElementResolve(UINT32 TokenNumber) {
  const PcdView &View = TokenView(TokenNumber);
  UINT32 Stored = ViewLocalToken(View, (UINT32)(TokenNumber - View.FirstToken));
  SkuIdList List = SkuIdListOf(View, Stored);
  UINT32 Position = SkuPosition(List, ActiveSkuId());
  if (Position == List.Count) {
    Position = SkuPosition(List, 0);
    if (Position == List.Count) {
      return DESCRIPTOR_NO_STORAGE;
    }
  }
  UINT32 Kind = Stored & TOKEN_KIND_MASK & ~TOKEN_KIND_SKU;
  UINT32 ElementSize = DescriptorWidth(Stored);
  if (Kind != TOKEN_KIND_DATA) {
    ElementSize = SkuElementSizeOf(Kind, 0);
    if (ElementSize == 0) {
      return DESCRIPTOR_NO_STORAGE;
    }
  } else if (ElementSize == 0) {
    ElementSize = TokenOwnSize(TokenNumber);
  }
  // Every element's offset was proved to fit the descriptor at start-up.
  const UINT8 *Head = ViewAt(View, Stored & TOKEN_OFFSET_MASK);
  return (ViewLoad32(Head + SKU_HEAD_DATA_START_OFFSET) + Position * ElementSize) | Kind;
}

// The common case in few steps: a fixed-width data token whose list holds
// the active SKU. The element's offset grows by the width per id passed.
UINT32 SkuDescriptorResolve(const PcdView &View, UINT32 Stored, UINT32 TokenNumber) {
  UINT32 Width = DescriptorWidth(Stored);
  if ((Stored & TOKEN_KIND_MASK & ~TOKEN_KIND_SKU) == 0 && Width != 0) {
    const UINT8 *Head = ViewAt(View, Stored & TOKEN_OFFSET_MASK);
    UINT32 Element = ViewLoad32(Head + SKU_HEAD_DATA_START_OFFSET);
    const UINT8 *Id = ViewAt(View, ViewLoad32(Head + SKU_HEAD_SKU_LIST_OFFSET));
    const UINT8 *End = Id + 1 + Id[0];
    UINT8 Active = ActiveSkuId();
    for (Id++; Id != End; Id++, Element += Width) {
      if (*Id == Active) {
        return Element;
      }
    }
  }
  return SkuElementResolve(TokenNumber);
}

namespace {

// The run of a pointer token with a SKU list, whose length may need the list.
__attribute__((noinline)) UINT32 SkuSizeRunLength(const PcdView &View, UINT32 Descriptor) {
  BOOLEAN PerSku = (Descriptor & TOKEN_KIND_VPD) == 0;
  return SizeRunLength(Descriptor, PerSku ? SkuIdListOf(View, Descriptor).Count : 0);
}

}  // namespace

// Adds the entries of the run of the token whose stored descriptor this is:
// none for a fixed-width token, two for a pointer token without a SKU list,
// known from the descriptor alone; only one with a list looks further.
__attribute__((always_inline)) inline VOID RunLengthAdd(const PcdView &View, UINT32 Descriptor,
                                                        UINT32 *Start) {
  if ((Descriptor & TOKEN_WIDTH_MASK) == 0) {
    *Start += 2;
    if (__builtin_expect((Descriptor & TOKEN_KIND_SKU) != 0, 0)) {
      *Start += SkuSizeRunLength(View, Descriptor) - 2;
    }
  }
}

// The walk sums the runs of the earlier tokens two at a time, from the
// nearest down, so that the steps cost little beside the tokens' own tests.
UINT32 SizeRunStart(const PcdView &View, UINT32 LocalIndex) {
  const UINT8 *Entry = View.TokenTable + (UINTN)LocalIndex * 4;
  UINT32 Start = 0;
  if ((LocalIndex & 1) != 0) {
    Entry -= 4;
    RunLengthAdd(View, ViewLoad32(Entry), &Start);
  }
  while (Entry != View.TokenTable) {
    Entry -= 8;
    RunLengthAdd(View, ViewLoad32(Entry + 4), &Start);
    RunLengthAdd(View, ViewLoad32(Entry), &Start);
  }
  return Start;
}

namespace {

// The entry of the current size in force, for a run that is not VPD. An
// absent active id falls back to the run's first current size.
__attribute__((noinline)) UINT32 SizeRunCurrentEntry(const SizeRun &Run) {
  UINT32 Current = Run.Start + 1;
  if ((Run.Descriptor & TOKEN_KIND_SKU) != 0) {
    SkuIdList List = SkuIdListOf(*Run.View, Run.Descriptor);
    UINT32 Position = SkuPosition(List, ActiveSkuId());
    if (Position < List.Count) {
      Current += Position;
    }
  }
  return Current;
}

}  // namespace

UINT32 SizeRunCurrent(const SizeRun &Run) {
  if ((Run.Descriptor & TOKEN_KIND_VPD) != 0) {
    return SizeRunMax(Run);
  }
  return ViewSizeEntry(*Run.View, SizeRunCurrentEntry(Run));
}

VOID SizeRunSetCurrent(const SizeRun &Run, UINT32 Size) {
  ViewSetSizeEntry(*Run.View, SizeRunCurrentEntry(Run), (UINT16)Size);
}

UINT32 TokenOwnSize(UINT32 TokenNumber) {
  const PcdView &View = TokenView(TokenNumber);
  UINT32 LocalIndex = (UINT32)(TokenNumber - View.FirstToken);
  UINT32 Width = DescriptorWidth(ViewLocalToken(View, LocalIndex));
  return Width != 0 ? Width : ViewSizeEntry(View, SizeRunStart(View, LocalIndex));
}

UINTN EFIAPI TokenGetSize(UINTN TokenNumber) {
  if (!TokenNumberValid(TokenNumber)) {
    return 0;
  }
  const PcdView &View = TokenView(TokenNumber);
  UINT32 LocalIndex = (UINT32)(TokenNumber - View.FirstToken);
  UINT32 Stored = ViewLocalToken(View, LocalIndex);
  UINT32 Width = DescriptorWidth(Stored);
  if (Width != 0) {
    return Width;
  }
  return SizeRunCurrent(SizeRun{&View, Stored, SizeRunStart(View, LocalIndex)});
}

UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN TokenNumber) {
  UINT32 ExternalToken;
  if (!NumberArgument(TokenNumber, &ExternalToken)) {
    return 0;
  }
  return TokenGetSize(ExternalTokenLookup(Guid, ExternalToken));
}
