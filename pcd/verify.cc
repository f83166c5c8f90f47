// The start-up verifier.
//
// Each image is proved in one walk over its tokens. The walk checks that
// every head, SKU list, size-table run, name and value lies inside the image,
// and marks each byte it finds in one of two bitmaps of the image: structure
// (the header, the tables, heads, SKU lists, names) or value (what a write
// may change). The size table, whose current sizes change at run time, must
// then be clear of structure, and joins it. The image is consistent when no
// byte is both; only when one is does a second walk find the token whose
// value it is. Finally the external map's entries are checked, and its pairs
// and the GUIDs it names for duplicates, by sorting unless already in order.
//
// Each value is also tested against the structure marked before it, so most
// overlaps are found, and named, in the first walk. The second walk repeats
// the first on the complete structure bitmap: it marks nothing new.
//
// Names are proved where they are named, each by one comparison with the
// last NUL of its kind, and marked as structure after the walks, each start
// scanned once to its NUL in pool order (names that share a NUL share the
// scan); so a value over a name is found by the second walk.
//
// Each use of a name costs the same, whatever the names share. A SKU
// token's elements that are values or bare heads are one range; those that
// lead on (string and variable heads) are proved once per kind and width,
// whatever the heads that share them. A long value passes over the blocks
// that long values marked before it, so values that tokens share are
// marked once.
#include "pcd/verify.h"

#include "runtime/guid.h"
#include "runtime/memory.h"
#include "pcd/image_view.h"

namespace {

VOID Store32(VOID *Address, UINT32 Value) { __builtin_memcpy(Address, &Value, sizeof Value); }

// Whole 64-bit words, with at least eight spare bytes past the end, so that
// a short range is marked or tested as one 32-bit load at any bit.
UINTN BitmapBytes(UINT32 Bytes) { return (((UINTN)Bytes + 64 + 63) / 64) * 8; }

// The string pool's part of the image.
UINT32 PoolBytes(const UINT8 *Image, UINT32 Extent) {
  UINT32 Pool = ViewLoad32(Image + HDR_STRING_POOL_OFFSET);
  return Pool < Extent ? Extent - Pool : 0;
}

// A name-start bitmap, one bit per pool byte.
UINTN StartsBytes(const UINT8 *Image, UINT32 Extent) {
  return BitmapBytes(PoolBytes(Image, Extent));
}

// The duplicate searches' list: one entry per map entry (the GUIDs they
// name are no more).
UINTN OrderBytes(const UINT8 *Image) {
  return (UINTN)ViewLoad16(Image + HDR_EXTERNAL_TOKEN_COUNT) * sizeof(UINT32);
}

// SKU elements proved one at a time (string heads, variable heads) are
// recorded by kind and width: a record per pair, one bit per element start,
// in rows by the start's remainder modulo the element size, so that the
// elements of one array have consecutive bits and another token using them
// tests them a word at a time.
constexpr UINT32 RECORD_KINDS = 3;   // string, HII, HII string
constexpr UINT32 RECORD_WIDTHS = 4;  // 1, 2, 4, 8
constexpr UINT32 RECORDS = RECORD_KINDS * RECORD_WIDTHS;

UINTN RecordBytes(UINT32 Extent) { return BitmapBytes(Extent + VARIABLE_HEAD_SIZE); }

// One entry per 64-byte block of the image, and one past the last.
UINTN SkipsBytes(UINT32 Extent) { return ((UINTN)Extent / 64 + 2) * sizeof(UINT32); }

UINTN ScratchBytes(const UINT8 *Image, UINT32 Extent) {
  return 2 * BitmapBytes(Extent) + 2 * StartsBytes(Image, Extent) + OrderBytes(Image) +
         RECORDS * RecordBytes(Extent) + SkipsBytes(Extent);
}

// The header's counted tables: the offset field, the count field and the
// entry size. (The string pool and the size table have no count: the tokens
// that use them decide their lengths, and each use is proved.)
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
};

UINT32 TableOffset(const UINT8 *Bytes, const TableRule &Rule) {
  return ViewLoad32(Bytes + Rule.OffsetField);
}

// Bytes a table spans as the header counts them; none for a name table at
// offset 0, which means no names.
__attribute__((noinline)) UINT32 TableLength(const UINT8 *Bytes, const TableRule &Rule) {
  if (Rule.OffsetField == HDR_NAME_TABLE_OFFSET && TableOffset(Bytes, Rule) == 0) {
    return 0;
  }
  return ViewLoad16(Bytes + Rule.CountField) * Rule.EntrySize;
}

// Offsets and lengths inside an image fit 32 bits: extents end at 16 MiB.
BOOLEAN Within(UINT32 Offset, UINT32 Length, UINT32 Extent) {
  return Offset <= Extent && Length <= Extent - Offset;
}

struct Verifier {
  const UINT8 *Image;
  UINT32 Extent;
  UINT32 Pool;       // the string pool's offset
  UINT32 PoolLimit;  // 1 + the pool's bytes inside the image; 0 for a pool beyond it
  UINT32 SizeTable;  // the size table's offset
  UINT32 GuidCount;
  UINT8 *Marks;   // one bit per image byte: structure
  UINT8 *Values;  // one bit per image byte: value
  // One bit per pool byte: an ASCII (Starts8) or UCS-2 (Starts16) name
  // starts here.
  UINT8 *Starts8;
  UINT8 *Starts16;
  // Names by kind (UCS-2 at even, odd offsets, ASCII): 2 + the
  // offset of the last NUL of the kind, 1 for none, 0 until PoolString has
  // looked; and the bound below which a name is proved by one comparison,
  // 0 while it must be proved in full (an image whose pool starts in the
  // header).
  UINT32 NameEnds[3];
  UINT32 NameBounds[3];
  UINT32 *Order;       // sort space for the duplicate searches
  const UINT8 *Keys;   // the table SortedUnique searches: the map or the GUID table
  UINT32 KeyStride;    // its entry size
  UINT32 Token;        // local index being checked
  UINT32 RunStart;     // size-table entry where the current token's run starts
  UINT32 RunRoom;      // size-table entries inside the image
  const UINT8 *Sizes;  // the size table; the image when it lies outside (no run fits then)
  // The descriptor of the last fixed-width SKU token proved (0: none): a
  // token of the same head, kind and width needs nothing more. A pointer
  // token's is never kept: its size run is its own.
  UINT32 LastSku;
  UINT8 *Records;  // the element records, cleared when first used in a walk
  BOOLEAN RecordsCleared;
  UINT32 *Skips;  // by 64-byte block of the image, see LongValueMark
  VerifyFinding *Finding;
  UINT8 InDxe;
  BOOLEAN LocalTokensChecked;  // map entries must name tokens of this image
  UINT32 FirstToken;           // the token number of local index 0
};

__attribute__((noinline)) BOOLEAN Fail(Verifier *V, UINT32 Fault, UINT32 Where) {
  if (V->Finding != nullptr) {
    V->Finding->Fault = Fault;
    V->Finding->InDxe = V->InDxe;
    V->Finding->Where = Where;
  }
  return FALSE;
}

// Out of line: a refusal costs its caller a call in a block of its own.
__attribute__((noinline)) BOOLEAN TokenFail(Verifier *V, UINT32 Fault) {
  return Fail(V, Fault, V->Token);
}

// Length bits (below 32) from Start, as they lie in the 32-bit window of a
// bitmap at Start's byte.
UINT32 WindowMask(UINT32 Start, UINT32 Length) { return ((1u << Length) - 1) << (Start & 7); }

// Marks those bits in Map, and answers those of them already marked in Test
// (may be null; it may be Map).
UINT32 WindowMark(UINT8 *Map, const UINT8 *Test, UINT32 Start, UINT32 Length) {
  UINT32 Mask = WindowMask(Start, Length);
  UINT32 At = Start >> 3;
  UINT32 Found = Test != nullptr ? ViewLoad32(Test + At) & Mask : 0;
  Store32(Map + At, ViewLoad32(Map + At) | Mask);
  return Found;
}

// Marks Length bits from Start in Map, and answers whether any of them was
// already marked in Test (may be null): the bits up to a whole byte, then
// whole words, then the rest.
__attribute__((noinline)) BOOLEAN Bits(UINT8 *Map, const UINT8 *Test, UINT32 Start, UINT32 Length) {
  // An empty range may start anywhere (an unused size table): no window.
  if (Length == 0) {
    return FALSE;
  }
  UINT32 Head = (8 - (Start & 7)) & 7;
  Head = Head < Length ? Head : Length;
  UINT32 Found = WindowMark(Map, Test, Start, Head);
  Start += Head;
  Length -= Head;
  UINT32 Words = Length / 32;
  UINT32 At = Start >> 3;
  if (Test == nullptr) {
    MemFill(Map + At, Words * 4, 0xFF);
  } else {
    for (UINT32 Word = 0; Word < Words; Word++) {
      Found |= ViewLoad32(Test + At + Word * 4);
      Store32(Map + At + Word * 4, 0xFFFFFFFF);
    }
  }
  return (Found | WindowMark(Map, Test, Start + Words * 32, Length % 32)) != 0;
}

// A head, SKU list or other structure the token leads to (Offset any 32-bit value).
inline __attribute__((always_inline)) BOOLEAN HeadMark(Verifier *V, UINT32 Offset, UINT32 Length) {
  if (!Within(Offset, Length, V->Extent)) {
    return TokenFail(V, VERIFY_HEAD_OUTSIDE);
  }
  // The header holds the active SKU, which changes at run time.
  if (Offset < PCD_HEADER_SIZE) {
    return TokenFail(V, VERIFY_OVER_HEADER);
  }
  if (Length > 24) {
    Bits(V->Marks, nullptr, Offset, Length);
  } else {
    WindowMark(V->Marks, nullptr, Offset, Length);
  }
  return TRUE;
}

// The first block from Block that no long value range has marked in this
// walk. A marked block holds the block past the range that marked it, so a
// stretch of marked blocks is passed in a few steps; each step halves the
// path it took for the next search.
UINT32 OpenBlock(UINT32 *Skips, UINT32 Block) {
  while (Skips[Block] != 0) {
    UINT32 Next = Skips[Block];
    if (Skips[Next] != 0) {
      Skips[Block] = Skips[Next];
    }
    Block = Next;
  }
  return Block;
}

// A value range longer than a window: as Bits over Values testing Marks,
// but the whole 64-byte blocks inside it that a long range marked before
// in this walk are passed over, so a long value many tokens share (or
// overlapping ones) is marked and tested once per walk. A block passed
// over was tested when it was marked; structure marked since then is
// found by ValuesClear, and the second walk names the token.
__attribute__((noinline)) BOOLEAN LongValueMark(Verifier *V, UINT32 Start, UINT32 Length) {
  UINT32 Block = (Start + 63) / 64;
  UINT32 End = (Start + Length) / 64;
  if (Block >= End) {
    return Bits(V->Values, V->Marks, Start, Length);
  }
  BOOLEAN Found = Bits(V->Values, V->Marks, Start, Block * 64 - Start) |
                  Bits(V->Values, V->Marks, End * 64, Start + Length - End * 64);
  for (;; Block++) {
    Block = OpenBlock(V->Skips, Block);
    if (Block >= End) {
      return Found;
    }
    const UINT8 *Structure = V->Marks + Block * 8;
    Found |= (ViewLoad32(Structure) | ViewLoad32(Structure + 4)) != 0;
    MemFill(V->Values + Block * 8, 8, 0xFF);
    V->Skips[Block] = End;
  }
}

// Bytes that a write may change: never over structure marked so far.
inline __attribute__((always_inline)) BOOLEAN ValueMark(Verifier *V, UINT32 Offset, UINT32 Length) {
  if (!Within(Offset, Length, V->Extent)) {
    return TokenFail(V, VERIFY_VALUE_OUTSIDE);
  }
  if (Length > 24) {
    return LongValueMark(V, Offset, Length) ? TokenFail(V, VERIFY_VALUE_OVERLAPS) : TRUE;
  }
  // As WindowMark, with structure always there to test.
  UINT32 Mask = WindowMask(Offset, Length);
  UINT32 At = Offset >> 3;
  Store32(V->Values + At, ViewLoad32(V->Values + At) | Mask);
  return (ViewLoad32(V->Marks + At) & Mask) != 0 ? TokenFail(V, VERIFY_VALUE_OVERLAPS) : TRUE;
}

// Out of line, for the paths less taken.
__attribute__((noinline)) BOOLEAN Head(Verifier *V, UINT32 Offset, UINT32 Length) {
  return HeadMark(V, Offset, Length);
}
__attribute__((noinline)) BOOLEAN Value(Verifier *V, UINT32 Offset, UINT32 Length) {
  return ValueMark(V, Offset, Length);
}

// True when PoolOffset bytes into the string pool is still inside the image
// (the pool itself may lie anywhere while no token uses it); tested before
// the sum is formed, so it cannot wrap.
BOOLEAN InPool(const Verifier *V, UINT32 PoolOffset) { return PoolOffset < V->PoolLimit; }

// The string pool's bytes inside the image.
UINT32 PoolRoom(const Verifier *V) { return V->PoolLimit != 0 ? V->PoolLimit - 1 : 0; }

// A string head at Offset and its value in the string pool.
BOOLEAN StringValue(Verifier *V, UINT32 Offset, UINT32 Length) {
  if (!Head(V, Offset, STRING_HEAD_SIZE)) {
    return FALSE;
  }
  UINT32 PoolOffset = ViewLoad32(V->Image + Offset);
  if (!InPool(V, PoolOffset)) {
    return TokenFail(V, VERIFY_VALUE_OUTSIDE);
  }
  return Value(V, V->Pool + PoolOffset, Length);
}

// A NUL-terminated string of Unit-byte characters in the string pool: it
// ends inside the image when its start lies before the last NUL of its kind
// (found once, from the pool's end; a UCS-2 name's NUL is a zero unit at its
// start's parity, whole inside the image), and it must not start over the
// header. Its start is remembered; NamesMark marks every name's bytes as
// structure after the walks, reading each pool byte at most once for each
// kind whatever the names share.
__attribute__((noinline)) BOOLEAN PoolString(Verifier *V, UINT32 PoolOffset, UINT32 Unit,
                                             UINT32 Fault) {
  UINT32 Kind = Unit == 1 ? 2 : PoolOffset & 1;
  if (PoolOffset >= V->NameBounds[Kind]) {
    UINT32 End = V->NameEnds[Kind];
    if (End == 0) {
      End = PoolRoom(V);  // the last unit's end, then its start + 2
      const UINT8 *Text = V->Image + (End != 0 ? V->Pool : 0);
      for (; End >= Unit; End--) {
        UINT32 At = End - Unit;
        if (Text[At] == 0 && (Unit == 1 || ((At & 1) == Kind && Text[At + 1] == 0))) {
          break;
        }
      }
      End = End >= Unit ? End - Unit + 2 : 1;
      V->NameEnds[Kind] = End;
      V->NameBounds[Kind] = V->Pool >= PCD_HEADER_SIZE ? End - 1 : 0;
    }
    // Over the header, a name would change with the active SKU.
    if (PoolOffset >= End - 1 || V->Pool + PoolOffset < PCD_HEADER_SIZE) {
      return TokenFail(V, PoolOffset >= End - 1 ? Fault : VERIFY_OVER_HEADER);
    }
  }
  UINT8 *Starts = Unit == 1 ? V->Starts8 : V->Starts16;
  Starts[PoolOffset >> 3] |= (UINT8)(1u << (PoolOffset & 7));
  return TRUE;
}

UINT32 Load32At(const Verifier *V, UINT32 Offset) { return ViewLoad32(V->Image + Offset); }

// The storage of a token (or of one SKU element) of a kind without the SKU
// bit. A variable head's name is scanned by PoolString, which records its
// own finding.
BOOLEAN Storage(Verifier *V, UINT32 Kind, UINT32 Offset, UINT32 OwnSize) {
  switch (Kind) {
    case TOKEN_KIND_DATA: return Value(V, Offset, OwnSize);
    case TOKEN_KIND_STRING: return StringValue(V, Offset, OwnSize);
    case TOKEN_KIND_VPD: return Head(V, Offset, VPD_HEAD_SIZE);
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING: break;
    default: return TRUE;  // not a kind of the format: the token has no storage
  }
  if (!Head(V, Offset, VARIABLE_HEAD_SIZE)) {
    return FALSE;
  }
  const UINT8 *Variable = V->Image + Offset;
  if (!PoolString(V, ViewLoad32(Variable + VARIABLE_HEAD_NAME_OFFSET), 2,
                  VERIFY_VARIABLE_NAME_UNTERMINATED)) {
    return FALSE;
  }
  if (ViewLoad16(Variable + VARIABLE_HEAD_GUID_INDEX) >= V->GuidCount) {
    return TokenFail(V, VERIFY_GUID_INDEX);
  }
  UINT32 Default = ViewLoad32(Variable + VARIABLE_HEAD_DEFAULT_OFFSET);
  return Kind == TOKEN_KIND_HII ? Value(V, Default, OwnSize) : StringValue(V, Default, OwnSize);
}

// 0 (pointer), 1, 2, 4 or 8: one bit per legal width of the 4-bit field.
constexpr UINT32 LEGAL_WIDTHS = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8);

// The offset bits a SKU element's offset may not have: the boolean flag's
// and those above the offset field.
constexpr UINT32 UNADDRESSABLE = ~TOKEN_OFFSET_MASK;

// Whether every element of an array from First to Last (its last element's
// offset) can be named by a local token number: elements step by less than
// the gap of the flag bit, so exactly when both ends lie in one addressable
// stretch.
BOOLEAN ArrayAddressable(UINT32 First, UINT32 Last) {
  return ((First | Last) & UNADDRESSABLE) == 0 && ((First ^ Last) >> 21) == 0;
}

// The elements of a SKU token other than a data token, First the first's
// offset, in order; the first that fails names the fault. An array inside
// the image is one range of bare heads (VPD) when addressable and clear of
// the header. Elements that lead
// on (string and variable heads) with a fixed width are proved through
// their record: those it holds are passed over and the others added, since
// their proof depends on nothing but the kind, the width and the bytes; so
// each is proved once per walk whatever the heads that share it. Any other
// element is proved in full (a pointer token's are few for the bytes of its
// size run).
__attribute__((noinline)) BOOLEAN ElementsVerify(Verifier *V, UINT32 Descriptor, UINT32 First,
                                                 UINT32 Count, UINT32 OwnSize) {
  UINT32 Kind = Descriptor & TOKEN_KIND_MASK & ~TOKEN_KIND_SKU;
  UINT32 Width = (Descriptor & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT;
  UINT32 Size = SkuElementSizeOf(Kind, OwnSize);
  if (Size == 0) {
    return TRUE;  // not a kind of the format: the token has no storage
  }
  UINT32 Total = Count * Size;
  UINT8 *Record = nullptr;
  UINT32 Bit = 0;
  if (Within(First, Total, V->Extent)) {
    if (Kind == TOKEN_KIND_VPD) {
      if (First >= PCD_HEADER_SIZE && ArrayAddressable(First, First + (Total - Size))) {
        return Head(V, First, Total);
      }
    } else if (Width != 0) {
      UINTN Bytes = RecordBytes(V->Extent);
      if (!V->RecordsCleared) {
        MemZero(V->Records, RECORDS * Bytes);
        V->RecordsCleared = TRUE;
      }
      // String 1, HII 8, HII string 9 to 0, 1, 2; widths 1, 2, 4, 8 to 0 to 3.
      UINT32 Slot = (((Kind >> 28) & 1) | ((Kind >> 30) & 2)) - 1;
      Record = V->Records + (Slot * RECORD_WIDTHS + __builtin_ctz(Width)) * Bytes;
      Bit = (First % Size) * (V->Extent / Size + 1) + First / Size;
    }
  }
  // Element = Origin + its bit * Size, wrapping: the first's bit is Bit.
  UINT32 Origin = First - Bit * Size;
  for (UINT32 End = Bit + Count; Bit < End; Bit += 24) {
    UINT32 Mask = WindowMask(Bit, End - Bit < 24 ? End - Bit : 24);
    UINT32 Held = Record != nullptr ? ViewLoad32(Record + (Bit >> 3)) : 0;
    for (UINT32 Open = ~Held & Mask; Open != 0; Open &= Open - 1) {
      UINT32 Element = Origin + ((Bit & ~7u) + __builtin_ctz(Open)) * Size;
      if (__builtin_expect((Element & UNADDRESSABLE) != 0, 0)) {
        return TokenFail(V, VERIFY_ELEMENT_UNADDRESSABLE);
      }
      if (!Storage(V, Kind, Element, OwnSize)) {
        return FALSE;
      }
    }
    if (Record != nullptr) {
      Store32(Record + (Bit >> 3), Held | Mask);
    }
  }
  return TRUE;
}

// A SKU token, or a pointer token other than a plain pointer data or
// string token, of a legal width: a SKU token's head and list; a pointer
// token's size run; and its storage, or its SKU elements'.
__attribute__((noinline)) BOOLEAN SkuOrPointerVerify(Verifier *V, UINT32 Descriptor) {
  UINT32 Width = (Descriptor & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT;
  UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
  UINT32 Sku = Descriptor & TOKEN_KIND_SKU;
  UINT32 Count = 1;  // a SKU token's elements
  if (Sku != 0) {
    // Read on every size-run walk, whatever the token's kind.
    if (!HeadMark(V, Offset, SKU_HEAD_SIZE)) {
      return FALSE;
    }
    // The list's count is proved, as a head's first byte, before it is
    // read; the whole list is marked.
    UINT32 List = Load32At(V, Offset + SKU_HEAD_SKU_LIST_OFFSET);
    if (__builtin_expect(List >= V->Extent, 0)) {
      return TokenFail(V, VERIFY_HEAD_OUTSIDE);
    }
    if (__builtin_expect(List < PCD_HEADER_SIZE, 0)) {
      return TokenFail(V, VERIFY_OVER_HEADER);
    }
    Count = V->Image[List];
    if (!Head(V, List, 1 + Count)) {
      return FALSE;
    }
  }
  UINT32 OwnSize = Width;
  if (Width == 0) {
    // The maximum, then a current size per SKU of a SKU token, else one
    // (a VPD token's is never read). An empty list would leave the maximum
    // alone, yet every size query reads the current size behind it.
    UINT32 Length = 2;
    UINT32 Checked = 1;
    if ((Descriptor & TOKEN_KIND_VPD) != 0) {
      Checked = 0;
    } else if (Sku != 0) {
      if (__builtin_expect(Count == 0, 0)) {
        return TokenFail(V, VERIFY_SKU_LIST_EMPTY);
      }
      Length = 1 + Count;
      Checked = Count;
    }
    // Below 2^25 entries: 65,535 runs of at most 256 each. The table itself
    // may lie anywhere while no token uses it.
    UINT32 Start = V->RunStart;
    V->RunStart = Start + Length;
    if (__builtin_expect(Start + Length > V->RunRoom, 0)) {
      return TokenFail(V, VERIFY_SIZE_RUN_OUTSIDE);
    }
    const UINT8 *Run = V->Sizes + Start * 2;
    OwnSize = ViewLoad16(Run);
    for (UINT32 Entry = 1; Entry <= Checked; Entry++) {
      if (__builtin_expect(ViewLoad16(Run + Entry * 2) > OwnSize, 0)) {
        return TokenFail(V, VERIFY_SIZE_ABOVE_MAX);
      }
    }
  }
  UINT32 Kind = Descriptor & TOKEN_KIND_MASK & ~TOKEN_KIND_SKU;
  if (Sku == 0) {
    return Storage(V, Kind, Offset, OwnSize);
  }
  if (Count == 0) {
    return TRUE;
  }
  UINT32 First = Load32At(V, Offset + SKU_HEAD_DATA_START_OFFSET);
  if (Kind != TOKEN_KIND_DATA) {
    return ElementsVerify(V, Descriptor, First, Count, OwnSize);
  }
  // The values of a data token's elements are one range, proved at once,
  // and must all be addressable, even elements of no bytes: a read forms a
  // descriptor from the element's offset, whose top bits would be its kind.
  UINT32 Total = Count * OwnSize;
  if (__builtin_expect(!ArrayAddressable(First, First + (Total - OwnSize)), 0)) {
    return TokenFail(V, VERIFY_ELEMENT_UNADDRESSABLE);
  }
  return Value(V, First, Total);
}

// Any token but a plain fixed-width data, pointer data or pointer string
// token: its width, then its storage. A fixed-width token without SKUs is
// its storage alone, proved without the set-up that SKU and pointer tokens
// need.
__attribute__((noinline)) BOOLEAN TokenVerify(Verifier *V, UINT32 Descriptor) {
  UINT32 Width = (Descriptor & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT;
  if (__builtin_expect(((LEGAL_WIDTHS >> Width) & 1) == 0, 0)) {
    return TokenFail(V, VERIFY_WIDTH);
  }
  if (Width == 0 || (Descriptor & TOKEN_KIND_SKU) != 0) {
    if (Descriptor == V->LastSku) {
      return TRUE;
    }
    // Kept before the proof: a token that fails ends the walk.
    if (Width != 0) {
      V->LastSku = Descriptor;
    }
    return SkuOrPointerVerify(V, Descriptor);
  }
  return Storage(V, Descriptor & TOKEN_KIND_MASK, Descriptor & TOKEN_OFFSET_MASK, Width);
}

// The mask of a fixed-width value of each width field's value (0: none of
// the format's widths).
constexpr UINT8 VALUE_MASKS[16] = {0, 0x1, 0x3, 0, 0xF, 0, 0, 0, 0xFF};

// The descriptor bits of a plain pointer data or string token that are
// clear: the width field, and the kind bits but the string bit.
constexpr UINT32 NOT_PLAIN_POINTER = (TOKEN_KIND_MASK & ~TOKEN_KIND_STRING) | TOKEN_WIDTH_MASK;

// Plain fixed-width data tokens, nearly every token there is, and plain
// pointer data and string tokens, the next most common, are proved here
// (their values by one test); every other token by TokenVerify. Offsets
// below 2^24 and lengths below 2^16 add up without wrapping.
BOOLEAN TokensVerify(Verifier *V) {
  V->LastSku = 0;
  V->RecordsCleared = FALSE;
  MemZero(V->Skips, SkipsBytes(V->Extent));
  UINT32 Count = ViewLoad16(V->Image + HDR_TOKEN_COUNT);
  if (Count == 0) {
    V->RunStart = 0;
    return TRUE;
  }
  // An empty table's offset may be anything: form no address from it.
  const UINT8 *Table = V->Image + Load32At(V, HDR_TOKEN_TABLE_OFFSET);
  const UINT8 *Image = V->Image;
  UINT32 Extent = V->Extent;
  UINT8 *Marks = V->Marks;
  UINT8 *Values = V->Values;
  const UINT8 *Sizes = V->Sizes;
  UINT32 RunRoom = V->RunRoom;
  UINT32 Pool = V->Pool;
  UINT32 PoolLimit = V->PoolLimit;
  UINT32 Run = 0;
  UINT32 Token = 0;
  UINT32 Fault;
  // A loop tested at its foot, so that a plain token runs straight through.
  do {
    UINT32 Descriptor = ViewLoad32(Table + (UINTN)Token * 4);
    UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
    // A fixed-width data token's kind bits are clear and its width field is
    // not, so its top byte is its width.
    UINT32 Mask = Descriptor < TOKEN_KIND_STRING ? VALUE_MASKS[Descriptor >> TOKEN_WIDTH_SHIFT] : 0;
    UINT32 Length = Descriptor >> TOKEN_WIDTH_SHIFT;
    if (Mask == 0) {
      if ((Descriptor & NOT_PLAIN_POINTER) != 0) {
        V->Token = Token;
        V->RunStart = Run;
        BOOLEAN Proved = TokenVerify(V, Descriptor);
        Run = V->RunStart;
        if (!Proved) {
          return FALSE;
        }
        continue;  // to the foot's test
      }
      // A run of two entries: the maximum, and a current size.
      Fault = VERIFY_SIZE_RUN_OUTSIDE;
      if (Run + 2 > RunRoom) {
        goto Refused;
      }
      Length = ViewLoad16(Sizes + Run * 2);
      Fault = VERIFY_SIZE_ABOVE_MAX;
      if (ViewLoad16(Sizes + Run * 2 + 2) > Length) {
        goto Refused;
      }
      Run += 2;
      if (Descriptor >= TOKEN_KIND_STRING) {
        Fault = VERIFY_HEAD_OUTSIDE;
        if (Offset + STRING_HEAD_SIZE > Extent) {
          goto Refused;
        }
        Fault = VERIFY_OVER_HEADER;
        if (Offset < PCD_HEADER_SIZE) {
          goto Refused;
        }
        WindowMark(Marks, nullptr, Offset, STRING_HEAD_SIZE);
        UINT32 PoolOffset = ViewLoad32(Image + Offset);
        Fault = VERIFY_VALUE_OUTSIDE;
        if (PoolOffset >= PoolLimit) {
          goto Refused;
        }
        // At most the extent.
        Offset = Pool + PoolOffset;
      }
      if (Length > 24) {
        V->Token = Token;
        if (!Value(V, Offset, Length)) {
          return FALSE;
        }
        continue;
      }
      Mask = (1u << Length) - 1;
    }
    Fault = VERIFY_VALUE_OUTSIDE;
    if (Offset + Length > Extent) {
      goto Refused;
    }
    Mask <<= Offset & 7;
    Fault = VERIFY_VALUE_OVERLAPS;
    if ((ViewLoad32(Marks + (Offset >> 3)) & Mask) != 0) {
      goto Refused;
    }
    UINT8 *Window = Values + (Offset >> 3);
    Store32(Window, ViewLoad32(Window) | Mask);
  } while (++Token != Count);
  V->RunStart = Run;
  return TRUE;
Refused:
  return Fail(V, Fault, Token);
}

// Marks the bytes of every name whose start is in Starts, its NUL included,
// as structure. Unit is 1 for ASCII names, 2 for UCS-2 ones, whose NUL is a
// zero unit at the start's parity; End bounds the starts (NameEnds of the
// kind, the greater of the two parities'). Starts are taken in ascending
// order, and each is scanned to its NUL unless a name of its parity already
// reached past it (they then share that NUL), so each pool byte is read
// at most once whatever the names share. Every start lies before the last NUL of its
// kind (PoolString proved it), so no scan runs past it.
__attribute__((noinline)) VOID NamesMark(Verifier *V, const UINT8 *Starts, UINT32 Unit,
                                         UINT32 End) {
  // 0: no name of the kind was looked for; 1: none ends in the image, so
  // none was proved. The pool may then lie anywhere: form no address.
  if (End <= 1) {
    return;
  }
  const UINT8 *Text = V->Image + V->Pool;
  UINT8 *Marks = V->Marks;
  UINT32 Pool = V->Pool;
  UINT32 Reached[2] = {0, 0};  // by parity: the pool offset scanned up to
  // Names scanned and not yet marked, From to To: names one behind the
  // other, as builders pack them, are marked as one range.
  UINT32 From = 0;
  UINT32 To = 0;
  for (UINT32 At = 0; At < End; At += 32) {
    for (UINT32 Word = ViewLoad32(Starts + At / 8); Word != 0; Word &= Word - 1) {
      UINT32 Start = At + __builtin_ctz(Word);
      UINT32 &Reach = Reached[Start & (Unit - 1)];
      if (Start < Reach) {
        continue;
      }
      UINT32 Stop = Start;
      while ((Text[Stop] | Text[Stop + Unit - 1]) != 0) {
        Stop += Unit;
      }
      Reach = Stop + Unit;
      if (Start != To) {
        Bits(Marks, nullptr, Pool + From, To - From);
        From = Start;
      }
      To = Reach;
    }
  }
  Bits(Marks, nullptr, Pool + From, To - From);
}

// Tokens of one space name it one after another: a space name that the
// entry before named is proved already. A token's name is proved here while
// PoolString's bound proves it. Then every name proved, here and in the
// variable heads, is marked.
__attribute__((noinline)) BOOLEAN NamesVerify(Verifier *V) {
  UINT32 Table = Load32At(V, HDR_NAME_TABLE_OFFSET);
  UINT32 Count = Table != 0 ? ViewLoad16(V->Image + HDR_TOKEN_COUNT) : 0;
  // An unused table's offset may be anything: form no address from it.
  const UINT8 *Entry = V->Image + (Count != 0 ? Table : 0);
  UINT32 Space = Count != 0 ? ~ViewLoad32(Entry) : 0;  // unlike the first entry's
  for (UINT32 Token = 0; Token < Count; Token++, Entry += NAME_ENTRY_SIZE) {
    UINT32 Proved = Space;
    Space = ViewLoad32(Entry + NAME_ENTRY_SPACE_NAME_OFFSET);
    UINT32 Name = ViewLoad32(Entry + NAME_ENTRY_TOKEN_NAME_OFFSET);
    if (Space != Proved || Name >= V->NameBounds[2]) {
      V->Token = Token;
      if ((Space != Proved && !PoolString(V, Space, 1, VERIFY_NAME_UNTERMINATED)) ||
          !PoolString(V, Name, 1, VERIFY_NAME_UNTERMINATED)) {
        return FALSE;
      }
    } else {
      V->Starts8[Name >> 3] |= (UINT8)(1u << (Name & 7));
    }
  }
  NamesMark(V, V->Starts8, 1, V->NameEnds[2]);
  NamesMark(V, V->Starts16, 2, V->NameEnds[0] > V->NameEnds[1] ? V->NameEnds[0] : V->NameEnds[1]);
  return TRUE;
}

// One bit per header byte, those of the reserved fields clear.
constexpr UINT64 HEADER_MARKS =
    ~((0xFull << HDR_RESERVED16) | (0xFull << HDR_RESERVED48) | (1ull << HDR_RESERVED63));

// The header's fields and the counted tables are structure. A table that
// starts inside the header would take the active SKU, which changes at run
// time, as one of its entries. An empty table's offset may be anything: it
// marks nothing. The reserved fields mean nothing: a value may lie over them.
BOOLEAN TablesMark(Verifier *V) {
  // The header's bits of the cleared bitmap: all but the reserved fields'.
  Store32(V->Marks, HEADER_MARKS & 0xFFFFFFFF);
  Store32(V->Marks + 4, HEADER_MARKS >> 32);
  for (const TableRule &Rule : TABLE_RULES) {
    UINT32 Offset = TableOffset(V->Image, Rule);
    UINT32 Length = TableLength(V->Image, Rule);
    if (Length == 0) {
      continue;
    }
    if (Offset < PCD_HEADER_SIZE) {
      return Fail(V, VERIFY_OVER_HEADER, Rule.OffsetField);
    }
    Bits(V->Marks, nullptr, Offset, Length);
  }
  return TRUE;
}

// The size table holds current sizes that writes change: it must not lie
// over structure, and no value may lie over it.
BOOLEAN SizeTableVerify(Verifier *V) {
  // Marked as structure in passing: a value over it is found later.
  if (Bits(V->Marks, V->Marks, V->SizeTable, V->RunStart * 2)) {
    return Fail(V, VERIFY_SIZE_TABLE_OVERLAPS, 0);
  }
  return TRUE;
}

// Two entries of the table at Keys (map entries' pairs or GUIDs), ordered
// by key as 64-bit words compared 32 bits at a time (any total order finds
// duplicates), then by index: -2 or 2 when the keys differ, -1 or 1 when
// they are equal. A pair is an entry's external token and GUID index, not
// its local token (the low half of the second word).
__attribute__((noinline)) INTN CompareKeys(const Verifier *V, UINT32 A, UINT32 B) {
  UINT32 Stride = V->KeyStride;
  const UINT8 *KeyA = V->Keys + (UINTN)A * Stride;
  const UINT8 *KeyB = V->Keys + (UINTN)B * Stride;
  UINT32 Mask = Stride == EXTERNAL_ENTRY_SIZE ? 0xFFFF0000u : ~0u;
  for (UINT32 At = 0;; At += 4, Mask = ~0u) {
    UINT32 WordA = ViewLoad32(KeyA + (At ^ 4)) & Mask;  // a 64-bit word's high half first
    UINT32 WordB = ViewLoad32(KeyB + (At ^ 4)) & Mask;
    if (WordA != WordB) {
      return WordA < WordB ? -2 : 2;
    }
    if (At == Stride - 4) {
      return A < B ? -1 : 1;
    }
  }
}

// Entry A's key below B's. A map's pairs, checked once per entry whatever
// the map holds, are compared here without a call.
BOOLEAN KeyBelow(const Verifier *V, UINT32 A, UINT32 B) {
  if (V->KeyStride != EXTERNAL_ENTRY_SIZE) {
    return CompareKeys(V, A, B) < -1;
  }
  const UINT8 *PairA = V->Keys + (UINTN)A * EXTERNAL_ENTRY_SIZE;
  const UINT8 *PairB = V->Keys + (UINTN)B * EXTERNAL_ENTRY_SIZE;
  UINT32 SpaceA = ViewLoad16(PairA + EXTERNAL_ENTRY_GUID_INDEX);
  UINT32 SpaceB = ViewLoad16(PairB + EXTERNAL_ENTRY_GUID_INDEX);
  return SpaceA < SpaceB ||
         (SpaceA == SpaceB && ViewLoad32(PairA + EXTERNAL_ENTRY_EXTERNAL_TOKEN) <
                                  ViewLoad32(PairB + EXTERNAL_ENTRY_EXTERNAL_TOKEN));
}

// No two of the Count entries listed in Order have equal keys. Entries
// already in ascending order, as builders write them, are proved as read;
// others are heap sorted in place (a few dozen GUIDs cost little). Where is
// the second entry, in table order, of the equal keys that sort first.
BOOLEAN SortedUnique(Verifier *V, UINT32 Count, UINT32 Fault) {
  UINT32 *Order = V->Order;
  for (BOOLEAN Sorted = FALSE;; Sorted = TRUE) {
    UINT32 Index = 1;
    while (Index < Count && KeyBelow(V, Order[Index - 1], Order[Index])) {
      Index++;
    }
    if (Index >= Count) {
      return TRUE;
    }
    if (Sorted) {  // in order, so the two keys are equal, the first copy before
      return Fail(V, Fault, Order[Index]);
    }
    // Steps from Count up build the heap (roots Count / 2 - 1 down to 0);
    // each below moves the heap's top to the front of the sorted part.
    for (UINT32 Step = Count + Count / 2; Step-- > 0;) {
      UINT32 Root = 0;
      UINT32 Size = Step;
      if (Step >= Count) {
        Root = Step - Count;
        Size = Count;
      } else {
        UINT32 Swap = Order[0];
        Order[0] = Order[Step];
        Order[Step] = Swap;
      }
      for (;;) {
        UINT32 Child = Root * 2 + 1;
        if (Child >= Size) {
          break;
        }
        if (Child + 1 < Size && CompareKeys(V, Order[Child], Order[Child + 1]) < 0) {
          Child++;
        }
        if (CompareKeys(V, Order[Root], Order[Child]) >= 0) {
          break;
        }
        UINT32 Swap = Order[Root];
        Order[Root] = Order[Child];
        Order[Child] = Swap;
        Root = Child;
      }
    }
  }
}

// Every entry's GUID index lies in the table and, for a delivered pair, its
// token in its own image; no pair twice. One GUID in two entries that map
// entries both name would be listed twice as a token space, and a walk of
// the spaces would go round for ever. Any other copy (a vendor GUID listed
// again, a space named through one copy only) is harmless: every lookup
// takes the first match.
BOOLEAN ExternalMapVerify(Verifier *V) {
  UINT32 Count = ViewLoad16(V->Image + HDR_EXTERNAL_TOKEN_COUNT);
  UINT32 TokenCount = ViewLoad16(V->Image + HDR_TOKEN_COUNT);
  // An empty map's offset may be anything: form no address from it.
  const UINT8 *Map = V->Image + (Count != 0 ? Load32At(V, HDR_EXTERNAL_MAP_OFFSET) : 0);
  for (UINT32 Position = 0; Position < Count; Position++) {
    const UINT8 *Entry = Map + (UINTN)Position * EXTERNAL_ENTRY_SIZE;
    UINT32 Guid = ViewLoad16(Entry + EXTERNAL_ENTRY_GUID_INDEX);
    if (Guid >= V->GuidCount) {
      return Fail(V, VERIFY_GUID_INDEX, Position);
    }
    // Unsigned: a number below the image's first wraps past its count.
    UINT32 Local = ViewLoad16(Entry + EXTERNAL_ENTRY_LOCAL_TOKEN) - V->FirstToken;
    if (V->LocalTokensChecked && Local >= TokenCount) {
      return Fail(V, VERIFY_FOREIGN_TOKEN, Position);
    }
    V->Order[Position] = Position;
  }
  V->Keys = Map;
  V->KeyStride = EXTERNAL_ENTRY_SIZE;
  if (!SortedUnique(V, Count, VERIFY_DUPLICATE_PAIR)) {
    return FALSE;
  }
  // Order now lists the entries by pair, so by GUID index: the GUIDs they
  // name, each once and ascending, replace them in place.
  UINT32 Named = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32 Guid =
        ViewLoad16(Map + (UINTN)V->Order[Index] * EXTERNAL_ENTRY_SIZE + EXTERNAL_ENTRY_GUID_INDEX);
    if (Named == 0 || Guid != V->Order[Named - 1]) {
      V->Order[Named++] = Guid;
    }
  }
  // A table no entry names may be empty, its offset anything.
  V->Keys = V->Image + (Named != 0 ? Load32At(V, HDR_SPACE_GUID_TABLE_OFFSET) : 0);
  V->KeyStride = GUID_ENTRY_SIZE;
  return SortedUnique(V, Named, VERIFY_DUPLICATE_GUID);
}

// True when some byte is marked in both bitmaps (of whole 64-bit words).
BOOLEAN AnyShared(const UINT8 *A, const UINT8 *B, UINTN Bytes) {
  for (UINTN At = 0; At < Bytes; At += 8) {
    if (((ViewLoad32(A + At) & ViewLoad32(B + At)) |
         (ViewLoad32(A + At + 4) & ViewLoad32(B + At + 4))) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// A byte both structure and value: the second walk names the token.
BOOLEAN ValuesClear(Verifier *V) {
  if (!AnyShared(V->Marks, V->Values, BitmapBytes(V->Extent))) {
    return TRUE;
  }
  return TokensVerify(V) && Fail(V, VERIFY_VALUE_OVERLAPS, 0);
}

// The scratch's bitmaps, up to the sort space, start cleared.
BOOLEAN ImageVerify(Verifier *V) {
  MemZero(V->Marks, (UINTN)((UINT8 *)V->Order - V->Marks));
  return TablesMark(V) && TokensVerify(V) && NamesVerify(V) && SizeTableVerify(V) &&
         ValuesClear(V) && ExternalMapVerify(V);
}

// The header field of the first table that does not fit; 0 when all do. An
// empty table may sit anywhere.
UINT32 TableOutside(const UINT8 *Bytes, UINT32 Extent) {
  for (const TableRule &Rule : TABLE_RULES) {
    UINT32 Length = TableLength(Bytes, Rule);
    if (Length != 0 && !Within(TableOffset(Bytes, Rule), Length, Extent)) {
      return Rule.OffsetField;
    }
  }
  return 0;
}

}  // namespace

EFI_STATUS ImageCheck(const UINT8 *Bytes, UINTN Stored, BOOLEAN ZeroFillStored, ImageBounds *Bounds,
                      VerifyFinding *Finding) {
  UINT32 Fault = VERIFY_TOO_SHORT;
  UINT32 Where = 0;
  UINT32 Length = PCD_HEADER_SIZE;  // the empty image's: an all-zero header
  UINT32 Extent = PCD_HEADER_SIZE;
  if (Bytes == nullptr || Stored < PCD_HEADER_SIZE) {
    goto Refused;
  }
  if (!GuidEqual((const EFI_GUID *)(Bytes + HDR_SIGNATURE), &PCD_IMAGE_SIGNATURE_GUID)) {
    // Only the empty image, an all-zero header, goes without the signature.
    UINT32 Any = 0;
    for (UINT32 At = 0; At < PCD_HEADER_SIZE; At += 4) {
      Any |= ViewLoad32(Bytes + At);
    }
    Fault = VERIFY_SIGNATURE;
    if (Any != 0) {
      goto Refused;
    }
  } else {
    Length = ViewLoad32(Bytes + HDR_IMAGE_LENGTH);
    UINT64 Spans = (UINT64)Length + ViewLoad32(Bytes + HDR_ZERO_FILL_LENGTH);
    Fault = VERIFY_LENGTH;
    Where = HDR_IMAGE_LENGTH;
    if (Length < PCD_HEADER_SIZE || (ZeroFillStored ? Spans : Length) > Stored) {
      goto Refused;
    }
    Fault = VERIFY_EXTENT_TOO_LARGE;
    Where = HDR_ZERO_FILL_LENGTH;
    if (Spans > PCD_IMAGE_MAX_EXTENT) {
      goto Refused;
    }
    Extent = (UINT32)Spans;
    Fault = VERIFY_EXTERNAL_COUNT;
    Where = HDR_EXTERNAL_TOKEN_COUNT;
    if (ViewLoad16(Bytes + HDR_EXTERNAL_TOKEN_COUNT) > ViewLoad16(Bytes + HDR_TOKEN_COUNT)) {
      goto Refused;
    }
    Fault = VERIFY_TABLE_OUTSIDE;
    Where = TableOutside(Bytes, Extent);
    if (Where != 0) {
      goto Refused;
    }
  }
  Bounds->Initialised = Length;
  Bounds->Extent = Extent;
  return EFI_SUCCESS;
Refused:
  if (Finding != nullptr) {
    Finding->Fault = Fault;
    Finding->Where = Where;
  }
  return Fault == VERIFY_SIGNATURE ? EFI_INCOMPATIBLE_VERSION : EFI_VOLUME_CORRUPTED;
}

UINTN VerifyScratchSize(const UINT8 *Pei, UINT32 PeiExtent, const UINT8 *Dxe, UINT32 DxeExtent) {
  UINTN PeiBytes = ScratchBytes(Pei, PeiExtent);
  UINTN DxeBytes = ScratchBytes(Dxe, DxeExtent);
  return PeiBytes > DxeBytes ? PeiBytes : DxeBytes;
}

// Out of line, so that scripts/measure.sh finds the proof's own cost at its address.
__attribute__((noinline)) EFI_STATUS ImagePairVerify(const UINT8 *Pei, UINT32 PeiExtent,
                                                     const UINT8 *Dxe, UINT32 DxeExtent,
                                                     BOOLEAN PeiDelivered, UINT8 *Scratch,
                                                     VerifyFinding *Finding) {
  const UINT8 *Images[2] = {Pei, Dxe};
  UINT32 Extents[2] = {PeiExtent, DxeExtent};
  for (UINT8 InDxe = 0; InDxe < 2; InDxe++) {
    Verifier V = {};
    const UINT8 *Image = Images[InDxe];
    UINT32 Extent = Extents[InDxe];
    UINTN Bitmap = BitmapBytes(Extent);
    UINTN Starts = StartsBytes(Image, Extent);
    V.Image = Image;
    V.Extent = Extent;
    V.Pool = ViewLoad32(Image + HDR_STRING_POOL_OFFSET);
    V.PoolLimit = V.Pool <= Extent ? Extent - V.Pool + 1 : 0;
    V.SizeTable = ViewLoad32(Image + HDR_SIZE_TABLE_OFFSET);
    V.RunRoom = V.SizeTable <= Extent ? (Extent - V.SizeTable) / 2 : 0;
    V.Sizes = Image + (V.SizeTable <= Extent ? V.SizeTable : 0);
    V.GuidCount = ViewLoad16(Image + HDR_SPACE_GUID_COUNT);
    V.Marks = Scratch;
    V.Values = Scratch + Bitmap;
    V.Starts8 = Scratch + 2 * Bitmap;
    V.Starts16 = V.Starts8 + Starts;
    V.Order = (UINT32 *)(V.Starts16 + Starts);
    V.Records = (UINT8 *)V.Order + OrderBytes(Image);
    V.Skips = (UINT32 *)(V.Records + RECORDS * RecordBytes(Extent));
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
