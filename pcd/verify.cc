// The start-up verifier.
//
// Each image is proved in one walk over its tokens. The walk checks that
// every head, SKU list, size-table run, name and value lies inside the image,
// and marks each byte it finds in one of two bitmaps of the image: structure
// (the header, the tables, heads, SKU lists, names) or value (what a write
// may change). The size table, whose current sizes change at run time, must
// then be clear of structure, and joins it. The image is consistent when no
// byte is both; only when one is does a second walk find the token whose
// value it is. Finally the external map's GUID indices and pairs and the GUID
// table's entries are checked for duplicates, by sorting.
#include "pcd/verify.h"

#include "runtime/guid.h"
#include "runtime/memory.h"
#include "pcd/image_view.h"

namespace {

VOID Store32(VOID *Address, UINT32 Value) { __builtin_memcpy(Address, &Value, sizeof Value); }

struct ImageFacts {
  const UINT8 *Image;
  UINT32 Extent;
  UINT32 TokenTable;
  UINT32 ExternalMap;
  UINT32 GuidTable;
  UINT32 StringPool;
  UINT32 SizeTable;
  UINT32 NameTable;
  UINT32 TokenCount;
  UINT32 ExternalCount;
  UINT32 GuidCount;
};

ImageFacts FactsOf(const UINT8 *Image, UINT32 Extent) {
  return ImageFacts{Image,
                    Extent,
                    ViewLoad32(Image + HDR_TOKEN_TABLE_OFFSET),
                    ViewLoad32(Image + HDR_EXTERNAL_MAP_OFFSET),
                    ViewLoad32(Image + HDR_SPACE_GUID_TABLE_OFFSET),
                    ViewLoad32(Image + HDR_STRING_POOL_OFFSET),
                    ViewLoad32(Image + HDR_SIZE_TABLE_OFFSET),
                    ViewLoad32(Image + HDR_NAME_TABLE_OFFSET),
                    ViewLoad16(Image + HDR_TOKEN_COUNT),
                    ViewLoad16(Image + HDR_EXTERNAL_TOKEN_COUNT),
                    ViewLoad16(Image + HDR_SPACE_GUID_COUNT)};
}

// Whole 64-bit words, with at least eight spare bytes past the end, so that
// a short range is marked or tested as one 32-bit load at any bit.
UINTN BitmapBytes(UINT32 Extent) { return (((UINTN)Extent + 64 + 63) / 64) * 8; }

UINTN OrderBytes(const UINT8 *Image) {
  UINT32 External = ViewLoad16(Image + HDR_EXTERNAL_TOKEN_COUNT);
  UINT32 Guids = ViewLoad16(Image + HDR_SPACE_GUID_COUNT);
  return (UINTN)(External > Guids ? External : Guids) * sizeof(UINT32);
}

// One bit per GUID-table entry, in whole 32-bit words.
UINTN NamedBytes(const UINT8 *Image) {
  return ((UINTN)ViewLoad16(Image + HDR_SPACE_GUID_COUNT) + 31) / 32 * 4;
}

// The header's tables: the offset field, the count field (0 for the string
// pool and the size table, whose lengths the tokens decide) and the entry
// size.
struct TableRule {
  UINT8 OffsetField;
  UINT8 CountField;
  UINT8 EntrySize;
};
constexpr TableRule TABLE_RULES[] = {
    {HDR_TOKEN_TABLE_OFFSET, HDR_TOKEN_COUNT, 4},
    {HDR_EXTERNAL_MAP_OFFSET, HDR_EXTERNAL_TOKEN_COUNT, EXTERNAL_ENTRY_SIZE},
    {HDR_SPACE_GUID_TABLE_OFFSET, HDR_SPACE_GUID_COUNT, GUID_ENTRY_SIZE},
    {HDR_NAME_TABLE_OFFSET, HDR_TOKEN_COUNT, NAME_ENTRY_SIZE},
    {HDR_STRING_POOL_OFFSET, 0, 0},
    {HDR_SIZE_TABLE_OFFSET, 0, 0},
};

UINT32 TableOffset(const UINT8 *Bytes, const TableRule &Rule) {
  return ViewLoad32(Bytes + Rule.OffsetField);
}

// Bytes a table spans as the header counts them: none for the pool and the
// size table, and none for a name table at offset 0, which means no names.
UINT32 TableLength(const UINT8 *Bytes, const TableRule &Rule) {
  if (Rule.CountField == 0 ||
      (Rule.OffsetField == HDR_NAME_TABLE_OFFSET && TableOffset(Bytes, Rule) == 0)) {
    return 0;
  }
  return ViewLoad16(Bytes + Rule.CountField) * Rule.EntrySize;
}

// Offsets and lengths inside an image fit 32 bits: extents end at 16 MiB.
BOOLEAN Within(UINT32 Offset, UINT32 Length, UINT32 Extent) {
  return Offset <= Extent && Length <= Extent - Offset;
}

// Marks (the structure pass), or finds the value over structure (the values pass).
enum class Pass { Structure, Values };

struct Verifier {
  ImageFacts Facts;
  UINT8 *Marks;   // one bit per image byte: structure
  UINT8 *Values;  // one bit per image byte: value
  UINT32 *Order;  // sort space for the duplicate searches
  UINT8 *Named;   // one bit per GUID-table entry: named by a map entry
  Pass Step;
  UINT32 Token;     // local index being checked
  UINT32 RunStart;  // size-table entry where the current token's run starts
  VerifyFinding *Finding;
  UINT8 InDxe;
  BOOLEAN LocalTokensChecked;  // map entries must name tokens of this image
  UINT32 FirstToken;           // the token number of local index 0
};

BOOLEAN Fail(Verifier *V, UINT32 Fault, UINT32 Where) {
  if (V->Finding != nullptr) {
    V->Finding->Fault = Fault;
    V->Finding->InDxe = V->InDxe;
    V->Finding->Where = Where;
  }
  return FALSE;
}

BOOLEAN Inside(const Verifier *V, UINT32 Offset, UINT32 Length) {
  return Within(Offset, Length, V->Facts.Extent);
}

// Bitmaps of the image: a range short enough for one 32-bit window at its
// first byte in one step, longer ones by their ragged ends and the whole
// bytes between them.
constexpr UINT32 WINDOW_RANGE_MAX = 25;

UINT8 BitsFrom(UINT32 Bit) { return (UINT8)(0xFFu << (Bit & 7)); }
UINT8 BitsTo(UINT32 End) { return (UINT8)(0xFFu >> (7 - ((End - 1) & 7))); }

VOID MarkLong(UINT8 *Bits, UINT32 Start, UINT32 Length) {
  UINT32 End = Start + Length;
  UINT32 First = Start >> 3;
  UINT32 Last = (End - 1) >> 3;
  Bits[First] |= BitsFrom(Start);
  for (UINT32 Byte = First + 1; Byte < Last; Byte++) {
    Bits[Byte] = 0xFF;
  }
  Bits[Last] |= BitsTo(End);
}

VOID Mark(UINT8 *Bits, UINT32 Start, UINT32 Length) {
  if (Length > WINDOW_RANGE_MAX) {
    return MarkLong(Bits, Start, Length);
  }
  UINT8 *Window = Bits + (Start >> 3);
  Store32(Window, ViewLoad32(Window) | (((1u << Length) - 1) << (Start & 7)));
}

BOOLEAN AnyMarked(const UINT8 *Bits, UINT32 Start, UINT32 Length) {
  if (Length <= WINDOW_RANGE_MAX) {
    return (ViewLoad32(Bits + (Start >> 3)) & (((1u << Length) - 1) << (Start & 7))) != 0;
  }
  UINT32 End = Start + Length;
  UINT32 First = Start >> 3;
  UINT32 Last = (End - 1) >> 3;
  if ((Bits[First] & BitsFrom(Start)) != 0 || (Bits[Last] & BitsTo(End)) != 0) {
    return TRUE;
  }
  for (UINT32 Byte = First + 1; Byte < Last; Byte++) {
    if (Bits[Byte] != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// True when some byte is marked in both bitmaps.
BOOLEAN AnyShared(const UINT8 *A, const UINT8 *B, UINTN Bytes) {
  for (UINTN At = 0; At < Bytes; At += 4) {
    if ((ViewLoad32(A + At) & ViewLoad32(B + At)) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT32 Load32At(const Verifier *V, UINT32 Offset) { return ViewLoad32(V->Facts.Image + Offset); }

// A head, SKU list or other structure the token leads to.
BOOLEAN Head(Verifier *V, UINT32 Offset, UINT32 Length) {
  if (V->Step == Pass::Values) {
    return TRUE;
  }
  if (!Inside(V, Offset, Length)) {
    return Fail(V, VERIFY_HEAD_OUTSIDE, V->Token);
  }
  // The header holds the active SKU, which changes at run time.
  if (Offset < PCD_HEADER_SIZE) {
    return Fail(V, VERIFY_OVER_HEADER, V->Token);
  }
  Mark(V->Marks, Offset, Length);
  return TRUE;
}

// Bytes that a write may change.
BOOLEAN Value(Verifier *V, UINT32 Offset, UINT32 Length) {
  if (Length == 0) {
    return Inside(V, Offset, 0) ? TRUE : Fail(V, VERIFY_VALUE_OUTSIDE, V->Token);
  }
  if (V->Step == Pass::Values) {
    return AnyMarked(V->Marks, Offset, Length) ? Fail(V, VERIFY_VALUE_OVERLAPS, V->Token) : TRUE;
  }
  if (!Inside(V, Offset, Length)) {
    return Fail(V, VERIFY_VALUE_OUTSIDE, V->Token);
  }
  Mark(V->Values, Offset, Length);
  return TRUE;
}

// True when PoolOffset bytes into the string pool is still inside the image
// (the pool itself may lie anywhere while no token uses it); tested before
// the sum is formed, so it cannot wrap.
BOOLEAN InPool(const Verifier *V, UINT32 PoolOffset) {
  return Within(V->Facts.StringPool, PoolOffset, V->Facts.Extent);
}

// A value in the string pool, PoolOffset bytes into it.
BOOLEAN PoolValue(Verifier *V, UINT32 PoolOffset, UINT32 Length) {
  if (!InPool(V, PoolOffset)) {
    return Fail(V, VERIFY_VALUE_OUTSIDE, V->Token);
  }
  return Value(V, V->Facts.StringPool + PoolOffset, Length);
}

// A NUL-terminated string of Unit-byte characters in the string pool.
BOOLEAN PoolString(Verifier *V, UINT32 PoolOffset, UINT32 Unit, UINT32 Fault) {
  if (V->Step == Pass::Values) {
    return TRUE;
  }
  if (!InPool(V, PoolOffset)) {
    return Fail(V, Fault, V->Token);
  }
  UINT32 Start = V->Facts.StringPool + PoolOffset;
  for (UINT32 At = Start;; At += Unit) {
    if (!Inside(V, At, Unit)) {
      return Fail(V, Fault, V->Token);
    }
    const UINT8 *Char = V->Facts.Image + At;
    if (Char[0] == 0 && (Unit == 1 || Char[1] == 0)) {
      // Over the header, the name would change with the active SKU.
      if (Start < PCD_HEADER_SIZE) {
        return Fail(V, VERIFY_OVER_HEADER, V->Token);
      }
      Mark(V->Marks, Start, At + Unit - Start);
      return TRUE;
    }
  }
}

BOOLEAN VariableHead(Verifier *V, UINT32 Kind, UINT32 Offset, UINT32 OwnSize) {
  if (!Head(V, Offset, VARIABLE_HEAD_SIZE)) {
    return FALSE;
  }
  if (!PoolString(V, Load32At(V, Offset + VARIABLE_HEAD_NAME_OFFSET), 2,
                  VERIFY_VARIABLE_NAME_UNTERMINATED)) {
    return FALSE;
  }
  if (ViewLoad16(V->Facts.Image + Offset + VARIABLE_HEAD_GUID_INDEX) >= V->Facts.GuidCount) {
    return Fail(V, VERIFY_GUID_INDEX, V->Token);
  }
  UINT32 Default = Load32At(V, Offset + VARIABLE_HEAD_DEFAULT_OFFSET);
  if (Kind == TOKEN_KIND_HII) {
    return Value(V, Default, OwnSize);
  }
  return Head(V, Default, STRING_HEAD_SIZE) && PoolValue(V, Load32At(V, Default), OwnSize);
}

// The storage of a token (or of one SKU element) of a kind without the SKU bit.
BOOLEAN Storage(Verifier *V, UINT32 Kind, UINT32 Offset, UINT32 OwnSize) {
  switch (Kind) {
    case TOKEN_KIND_DATA: return Value(V, Offset, OwnSize);
    case TOKEN_KIND_STRING:
      return Head(V, Offset, STRING_HEAD_SIZE) && PoolValue(V, Load32At(V, Offset), OwnSize);
    case TOKEN_KIND_VPD: return Head(V, Offset, VPD_HEAD_SIZE);
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING: return VariableHead(V, Kind, Offset, OwnSize);
    default: return TRUE;  // not a kind of the format: the token has no storage
  }
}

BOOLEAN KindIsLegal(UINT32 Kind) {
  return Kind == TOKEN_KIND_DATA || Kind == TOKEN_KIND_STRING || Kind == TOKEN_KIND_VPD ||
         Kind == TOKEN_KIND_HII || Kind == TOKEN_KIND_HII_STRING;
}

// A pointer token's size-table run: inside the image, no current size above
// the maximum. Yields the maximum.
BOOLEAN SizeRunVerify(Verifier *V, UINT32 Descriptor, UINT32 SkuCount, UINT32 *MaxSize) {
  BOOLEAN IsVpd = (Descriptor & TOKEN_KIND_VPD) != 0;
  UINT32 Length = SizeRunLength(Descriptor, SkuCount);
  // Below 2^25 entries: 65,535 runs of at most 256 each. The table itself
  // may lie anywhere while no token uses it.
  if (!Within(V->Facts.SizeTable, (V->RunStart + Length) * 2, V->Facts.Extent)) {
    return Fail(V, VERIFY_SIZE_RUN_OUTSIDE, V->Token);
  }
  const UINT8 *Run = V->Facts.Image + V->Facts.SizeTable + V->RunStart * 2;
  *MaxSize = ViewLoad16(Run);
  for (UINT32 Entry = 1; Entry < Length && !IsVpd; Entry++) {
    if (ViewLoad16(Run + Entry * 2) > *MaxSize) {
      return Fail(V, VERIFY_SIZE_ABOVE_MAX, V->Token);
    }
  }
  V->RunStart += Length;
  return TRUE;
}

// 0 (pointer), 1, 2, 4 or 8: one bit per legal width of the 4-bit field.
constexpr UINT32 LEGAL_WIDTHS = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8);
BOOLEAN WidthIsLegal(UINT32 Width) { return ((LEGAL_WIDTHS >> Width) & 1) != 0; }

BOOLEAN TokenVerify(Verifier *V, UINT32 Descriptor) {
  UINT32 Width = (Descriptor & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT;
  if (!WidthIsLegal(Width)) {
    return Fail(V, VERIFY_WIDTH, V->Token);
  }
  UINT32 Kind = (Descriptor & TOKEN_KIND_MASK) & ~TOKEN_KIND_SKU;
  UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
  BOOLEAN IsSku = (Descriptor & TOKEN_KIND_SKU) != 0;
  UINT32 SkuList = 0;
  UINT32 SkuCount = 0;
  if (IsSku) {
    // Read on every size-run walk, whatever the token's kind.
    if (!Head(V, Offset, SKU_HEAD_SIZE)) {
      return FALSE;
    }
    SkuList = Load32At(V, Offset + SKU_HEAD_SKU_LIST_OFFSET);
    if (!Head(V, SkuList, 1)) {
      return FALSE;
    }
    SkuCount = V->Facts.Image[SkuList];
    if (!Head(V, SkuList, 1 + SkuCount)) {
      return FALSE;
    }
    // Its run would be the maximum alone, yet every size query reads the
    // current size behind it.
    if (SkuCount == 0 && Width == 0 && (Descriptor & TOKEN_KIND_VPD) == 0) {
      return Fail(V, VERIFY_SKU_LIST_EMPTY, V->Token);
    }
  }
  UINT32 OwnSize = Width;
  if (Width == 0 && !SizeRunVerify(V, Descriptor, SkuCount, &OwnSize)) {
    return FALSE;
  }
  if (!KindIsLegal(Kind)) {
    return TRUE;
  }
  if (!IsSku) {
    return Storage(V, Kind, Offset, OwnSize);
  }
  UINT32 Size = SkuElementSizeOf(Kind, OwnSize);
  // Each element is tested before the next is formed, so none wraps.
  UINT32 Element = Load32At(V, Offset + SKU_HEAD_DATA_START_OFFSET);
  for (UINT32 Index = 0; Index < SkuCount; Index++, Element += Size) {
    if ((Element & ~TOKEN_OFFSET_MASK) != 0) {
      return Fail(V, VERIFY_ELEMENT_UNADDRESSABLE, V->Token);
    }
    if (!Storage(V, Kind, Element, OwnSize)) {
      return FALSE;
    }
  }
  return TRUE;
}

// A fixed-width data token, nearly every token there is: no head, no size
// run, no names, only its value. Its kind bits are clear and its width field
// is not, so the descriptor lies in [TOKEN_WIDTH_8, TOKEN_KIND_STRING) and
// its top byte is its width.
__attribute__((always_inline)) inline BOOLEAN IsPlainData(UINT32 Descriptor) {
  return Descriptor - TOKEN_WIDTH_8 < TOKEN_KIND_STRING - TOKEN_WIDTH_8;
}

// The bits of a plain token's value in the 32-bit window at its first byte.
__attribute__((always_inline)) inline UINT32 PlainValueBits(UINT32 Descriptor) {
  return ((1u << (Descriptor >> TOKEN_WIDTH_SHIFT)) - 1) << (Descriptor & 7);
}

// Structure pass: the value lies inside the image, and is marked as value.
__attribute__((always_inline)) inline BOOLEAN PlainValueMark(Verifier *V, UINT32 Token,
                                                             UINT32 Descriptor) {
  UINT32 Width = Descriptor >> TOKEN_WIDTH_SHIFT;
  UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
  if (!WidthIsLegal(Width)) {
    return Fail(V, VERIFY_WIDTH, Token);
  }
  if (Offset + Width > V->Facts.Extent) {
    return Fail(V, VERIFY_VALUE_OUTSIDE, Token);
  }
  UINT8 *Window = V->Values + (Offset >> 3);
  Store32(Window, ViewLoad32(Window) | PlainValueBits(Descriptor));
  return TRUE;
}

BOOLEAN TokensVerify(Verifier *V, Pass Step) {
  V->Step = Step;
  V->RunStart = 0;
  UINT32 Count = V->Facts.TokenCount;
  if (Count == 0) {
    return TRUE;  // an empty table's offset may be anything: form no address
  }
  const UINT8 *Table = V->Facts.Image + V->Facts.TokenTable;
  for (UINT32 Token = 0; Token < Count; Token++) {
    UINT32 Descriptor = ViewLoad32(Table + (UINTN)Token * 4);
    if (!IsPlainData(Descriptor)) {
      V->Token = Token;
      if (!TokenVerify(V, Descriptor)) {
        return FALSE;
      }
    } else if (Step == Pass::Structure) {
      if (!PlainValueMark(V, Token, Descriptor)) {
        return FALSE;
      }
    } else if ((ViewLoad32(V->Marks + ((Descriptor & TOKEN_OFFSET_MASK) >> 3)) &
                PlainValueBits(Descriptor)) != 0) {
      return Fail(V, VERIFY_VALUE_OVERLAPS, Token);
    }
  }
  return TRUE;
}

BOOLEAN NamesVerify(Verifier *V) {
  if (V->Facts.NameTable == 0) {
    return TRUE;
  }
  // Tokens of one space share its name: one proven is not scanned again.
  UINT32 LastSpaceName = 0;
  BOOLEAN SpaceNameProven = FALSE;
  for (V->Token = 0; V->Token < V->Facts.TokenCount; V->Token++) {
    const UINT8 *Entry = V->Facts.Image + V->Facts.NameTable + (UINTN)V->Token * NAME_ENTRY_SIZE;
    UINT32 SpaceName = ViewLoad32(Entry + NAME_ENTRY_SPACE_NAME_OFFSET);
    if (!SpaceNameProven || SpaceName != LastSpaceName) {
      if (!PoolString(V, SpaceName, 1, VERIFY_NAME_UNTERMINATED)) {
        return FALSE;
      }
      LastSpaceName = SpaceName;
      SpaceNameProven = TRUE;
    }
    if (!PoolString(V, ViewLoad32(Entry + NAME_ENTRY_TOKEN_NAME_OFFSET), 1,
                    VERIFY_NAME_UNTERMINATED)) {
      return FALSE;
    }
  }
  return TRUE;
}

// A table that starts inside the header would take the active SKU, which
// changes at run time, as one of its entries.
// An empty table's offset may be anything: it marks nothing.
BOOLEAN TablesMark(Verifier *V) {
  // The reserved fields mean nothing: a value may lie over them.
  Mark(V->Marks, 0, HDR_RESERVED16);
  Mark(V->Marks, HDR_IMAGE_LENGTH, HDR_RESERVED48 - HDR_IMAGE_LENGTH);
  Mark(V->Marks, HDR_NAME_TABLE_OFFSET, HDR_RESERVED63 - HDR_NAME_TABLE_OFFSET);
  for (const TableRule &Rule : TABLE_RULES) {
    UINT32 Offset = TableOffset(V->Facts.Image, Rule);
    UINT32 Length = TableLength(V->Facts.Image, Rule);
    if (Length == 0) {
      continue;
    }
    if (Offset < PCD_HEADER_SIZE) {
      return Fail(V, VERIFY_OVER_HEADER, Rule.OffsetField);
    }
    Mark(V->Marks, Offset, Length);
  }
  return TRUE;
}

// The size table holds current sizes that writes change: it must not lie
// over structure, and no value may lie over it.
BOOLEAN SizeTableVerify(Verifier *V) {
  UINT32 Length = V->RunStart * 2;
  if (Length == 0) {
    return TRUE;
  }
  if (AnyMarked(V->Marks, V->Facts.SizeTable, Length)) {
    return Fail(V, VERIFY_SIZE_TABLE_OVERLAPS, 0);
  }
  Mark(V->Marks, V->Facts.SizeTable, Length);
  return TRUE;
}

// In-place heap sort of index arrays; no recursion, no extra memory.
typedef INTN (*IndexCompare)(const ImageFacts &Facts, UINT32 A, UINT32 B);

VOID SiftDown(UINT32 *Order, UINT32 Root, UINT32 Count, IndexCompare Compare,
              const ImageFacts &Facts) {
  for (;;) {
    UINT32 Child = Root * 2 + 1;
    if (Child >= Count) {
      return;
    }
    if (Child + 1 < Count && Compare(Facts, Order[Child], Order[Child + 1]) < 0) {
      Child++;
    }
    if (Compare(Facts, Order[Root], Order[Child]) >= 0) {
      return;
    }
    UINT32 Swap = Order[Root];
    Order[Root] = Order[Child];
    Order[Child] = Swap;
    Root = Child;
  }
}

VOID HeapSort(UINT32 *Order, UINT32 Count, IndexCompare Compare, const ImageFacts &Facts) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    Order[Index] = Index;
  }
  for (UINT32 Root = Count / 2; Root-- > 0;) {
    SiftDown(Order, Root, Count, Compare, Facts);
  }
  for (UINT32 End = Count; End > 1; End--) {
    UINT32 Swap = Order[0];
    Order[0] = Order[End - 1];
    Order[End - 1] = Swap;
    SiftDown(Order, 0, End - 1, Compare, Facts);
  }
}

UINT64 Load64(const UINT8 *Address) {
  UINT64 Value;
  __builtin_memcpy(&Value, Address, sizeof Value);
  return Value;
}

// GUIDs ordered as two 64-bit words: any total order finds duplicates.
INTN CompareGuidBytes(const UINT8 *A, const UINT8 *B) {
  UINT64 HighA = Load64(A);
  UINT64 HighB = Load64(B);
  if (HighA != HighB) {
    return HighA < HighB ? -1 : 1;
  }
  UINT64 LowA = Load64(A + 8);
  UINT64 LowB = Load64(B + 8);
  return LowA < LowB ? -1 : LowA > LowB ? 1 : 0;
}

INTN CompareGuids(const ImageFacts &Facts, UINT32 A, UINT32 B) {
  const UINT8 *Table = Facts.Image + Facts.GuidTable;
  return CompareGuidBytes(Table + (UINTN)A * GUID_ENTRY_SIZE, Table + (UINTN)B * GUID_ENTRY_SIZE);
}

// Map entries by their pair: space (GUID index), then external token.
UINT64 PairOf(const ImageFacts &Facts, UINT32 Position) {
  const UINT8 *Entry = Facts.Image + Facts.ExternalMap + (UINTN)Position * EXTERNAL_ENTRY_SIZE;
  return ((UINT64)ViewLoad16(Entry + EXTERNAL_ENTRY_GUID_INDEX) << 32) |
         ViewLoad32(Entry + EXTERNAL_ENTRY_EXTERNAL_TOKEN);
}

INTN ComparePairs(const ImageFacts &Facts, UINT32 A, UINT32 B) {
  UINT64 PairA = PairOf(Facts, A);
  UINT64 PairB = PairOf(Facts, B);
  return PairA < PairB ? -1 : PairA > PairB ? 1 : 0;
}

// Two equal neighbours after sorting; Where is the later one in table order.
BOOLEAN SortedUnique(Verifier *V, UINT32 Count, IndexCompare Compare, UINT32 Fault) {
  HeapSort(V->Order, Count, Compare, V->Facts);
  for (UINT32 Index = 1; Index < Count; Index++) {
    UINT32 A = V->Order[Index - 1];
    UINT32 B = V->Order[Index];
    if (Compare(V->Facts, A, B) == 0) {
      return Fail(V, Fault, A > B ? A : B);
    }
  }
  return TRUE;
}

BOOLEAN PairsUnique(Verifier *V) {
  // A map in ascending pair order, as builders write it, is proved as read.
  UINT32 Count = V->Facts.ExternalCount;
  for (UINT32 Position = 1; Position < Count; Position++) {
    if (ComparePairs(V->Facts, Position - 1, Position) >= 0) {
      return SortedUnique(V, Count, ComparePairs, VERIFY_DUPLICATE_PAIR);
    }
  }
  return TRUE;
}

BOOLEAN IsNamed(const Verifier *V, UINT32 Index) {
  return (V->Named[Index >> 3] >> (Index & 7)) & 1;
}

// One GUID in two entries that map entries both name would be listed twice
// as a token space, and a walk of the spaces would go round for ever. Any
// other copy (a vendor GUID listed again, a space named through one copy
// only) is harmless: every lookup takes the first match.
BOOLEAN GuidsUnique(Verifier *V) {
  UINT32 Count = V->Facts.GuidCount;
  const UINT8 *Table = V->Facts.Image + V->Facts.GuidTable;
  // A table in ascending order, as builders usually write it, is proved as read.
  UINT32 Position = 1;
  while (Position < Count && CompareGuidBytes(Table + (UINTN)(Position - 1) * GUID_ENTRY_SIZE,
                                              Table + (UINTN)Position * GUID_ENTRY_SIZE) < 0) {
    Position++;
  }
  if (Position >= Count) {
    return TRUE;
  }
  HeapSort(V->Order, Count, CompareGuids, V->Facts);
  UINT32 Named = 0;  // a named entry of the current run of equal GUIDs
  BOOLEAN RunNamed = FALSE;
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32 Entry = V->Order[Index];
    if (Index > 0 && CompareGuids(V->Facts, V->Order[Index - 1], Entry) != 0) {
      RunNamed = FALSE;
    }
    if (!IsNamed(V, Entry)) {
      continue;
    }
    if (RunNamed) {
      return Fail(V, VERIFY_DUPLICATE_GUID, Entry > Named ? Entry : Named);
    }
    Named = Entry;
    RunNamed = TRUE;
  }
  return TRUE;
}

BOOLEAN ExternalMapVerify(Verifier *V) {
  const ImageFacts &F = V->Facts;
  MemZero(V->Named, NamedBytes(V->Facts.Image));
  for (UINT32 Position = 0; Position < F.ExternalCount; Position++) {
    const UINT8 *Entry = F.Image + F.ExternalMap + (UINTN)Position * EXTERNAL_ENTRY_SIZE;
    UINT32 Guid = ViewLoad16(Entry + EXTERNAL_ENTRY_GUID_INDEX);
    if (Guid >= F.GuidCount) {
      return Fail(V, VERIFY_GUID_INDEX, Position);
    }
    V->Named[Guid >> 3] |= (UINT8)(1u << (Guid & 7));
    // Unsigned: a number below the image's first wraps past its count.
    UINT32 Local = ViewLoad16(Entry + EXTERNAL_ENTRY_LOCAL_TOKEN) - V->FirstToken;
    if (V->LocalTokensChecked && Local >= F.TokenCount) {
      return Fail(V, VERIFY_FOREIGN_TOKEN, Position);
    }
  }
  return PairsUnique(V) && GuidsUnique(V);
}

// A byte both structure and value: the second walk names the token.
BOOLEAN ValuesClear(Verifier *V) {
  if (!AnyShared(V->Marks, V->Values, BitmapBytes(V->Facts.Extent))) {
    return TRUE;
  }
  return TokensVerify(V, Pass::Values) && Fail(V, VERIFY_VALUE_OVERLAPS, 0);
}

BOOLEAN ImageVerify(Verifier *V) {
  MemZero(V->Marks, 2 * BitmapBytes(V->Facts.Extent));
  return TablesMark(V) && TokensVerify(V, Pass::Structure) && NamesVerify(V) &&
         SizeTableVerify(V) && ValuesClear(V) && ExternalMapVerify(V);
}

BOOLEAN HeaderIsZero(const UINT8 *Bytes) {
  for (UINT32 Index = 0; Index < PCD_HEADER_SIZE; Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// The header field of the first table that does not fit; 0 when all do. An
// empty table may sit anywhere, and so may the pool and the size table,
// whose lengths the tokens decide: each use of them is proved.
UINT32 TableOutside(const UINT8 *Bytes, UINT32 Extent) {
  for (const TableRule &Rule : TABLE_RULES) {
    UINT32 Length = TableLength(Bytes, Rule);
    if (Length != 0 && !Within(TableOffset(Bytes, Rule), Length, Extent)) {
      return Rule.OffsetField;
    }
  }
  return 0;
}

EFI_STATUS Refuse(VerifyFinding *Finding, UINT32 Fault, UINT32 Where) {
  if (Finding != nullptr) {
    Finding->Fault = Fault;
    Finding->Where = Where;
  }
  return Fault == VERIFY_SIGNATURE ? EFI_INCOMPATIBLE_VERSION : EFI_VOLUME_CORRUPTED;
}

}  // namespace

EFI_STATUS ImageCheck(const UINT8 *Bytes, UINTN Stored, BOOLEAN ZeroFillStored, ImageBounds *Bounds,
                      VerifyFinding *Finding) {
  if (Bytes == nullptr || Stored < PCD_HEADER_SIZE) {
    return Refuse(Finding, VERIFY_TOO_SHORT, 0);
  }
  if (HeaderIsZero(Bytes)) {
    Bounds->Initialised = PCD_HEADER_SIZE;
    Bounds->Extent = PCD_HEADER_SIZE;
    return EFI_SUCCESS;
  }
  if (!GuidEqual((const EFI_GUID *)(Bytes + HDR_SIGNATURE), &PCD_IMAGE_SIGNATURE_GUID)) {
    return Refuse(Finding, VERIFY_SIGNATURE, 0);
  }
  UINT64 Length = ViewLoad32(Bytes + HDR_IMAGE_LENGTH);
  UINT64 Extent = Length + ViewLoad32(Bytes + HDR_ZERO_FILL_LENGTH);
  if (Length < PCD_HEADER_SIZE || (ZeroFillStored ? Extent : Length) > Stored) {
    return Refuse(Finding, VERIFY_LENGTH, HDR_IMAGE_LENGTH);
  }
  if (Extent > PCD_IMAGE_MAX_EXTENT) {
    return Refuse(Finding, VERIFY_EXTENT_TOO_LARGE, HDR_ZERO_FILL_LENGTH);
  }
  if (ViewLoad16(Bytes + HDR_EXTERNAL_TOKEN_COUNT) > ViewLoad16(Bytes + HDR_TOKEN_COUNT)) {
    return Refuse(Finding, VERIFY_EXTERNAL_COUNT, HDR_EXTERNAL_TOKEN_COUNT);
  }
  UINT32 Table = TableOutside(Bytes, (UINT32)Extent);
  if (Table != 0) {
    return Refuse(Finding, VERIFY_TABLE_OUTSIDE, Table);
  }
  Bounds->Initialised = (UINT32)Length;
  Bounds->Extent = (UINT32)Extent;
  return EFI_SUCCESS;
}

UINTN VerifyScratchSize(const UINT8 *Pei, UINT32 PeiExtent, const UINT8 *Dxe, UINT32 DxeExtent) {
  UINTN PeiBytes = 2 * BitmapBytes(PeiExtent) + OrderBytes(Pei) + NamedBytes(Pei);
  UINTN DxeBytes = 2 * BitmapBytes(DxeExtent) + OrderBytes(Dxe) + NamedBytes(Dxe);
  return PeiBytes > DxeBytes ? PeiBytes : DxeBytes;
}

EFI_STATUS ImagePairVerify(const UINT8 *Pei, UINT32 PeiExtent, const UINT8 *Dxe, UINT32 DxeExtent,
                           BOOLEAN PeiDelivered, UINT8 *Scratch, VerifyFinding *Finding) {
  const UINT8 *Images[2] = {Pei, Dxe};
  UINT32 Extents[2] = {PeiExtent, DxeExtent};
  for (UINT8 InDxe = 0; InDxe < 2; InDxe++) {
    Verifier V = {};
    V.Facts = FactsOf(Images[InDxe], Extents[InDxe]);
    V.Marks = Scratch;
    V.Values = Scratch + BitmapBytes(Extents[InDxe]);
    V.Order = (UINT32 *)(Scratch + 2 * BitmapBytes(Extents[InDxe]));
    V.Named = (UINT8 *)V.Order + OrderBytes(Images[InDxe]);
    V.Finding = Finding;
    V.InDxe = InDxe;
    V.LocalTokensChecked = PeiDelivered;
    V.FirstToken = InDxe ? 1 + (UINT32)ViewLoad16(Pei + HDR_TOKEN_COUNT) : 1;
    if (!ImageVerify(&V)) {
      return EFI_VOLUME_CORRUPTED;
    }
  }
  if (Finding != nullptr) {
    Finding->Fault = VERIFY_CONSISTENT;
  }
  return EFI_SUCCESS;
}
