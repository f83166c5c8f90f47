// Token resolution: names to storage, SKU selection, the size-table runs.
#pragma once

#include "pcd/database.h"
#include "pcd/image_format.h"
#include "runtime/uefi/base_types.h"

// The resolved descriptor of a token that has no storage (a SKU token with no
// element for the active SKU or id 0, or of a kind outside the format). Its
// kind field is none of the five, so reads find no address and writes refuse,
// instead of falling back to image offset 0.
constexpr UINT32 DESCRIPTOR_NO_STORAGE = TOKEN_KIND_SKU;

// A protocol's UINTN token or external number as 32 bits. Numbers are 32
// bits in the images, so a wider value names nothing: false.
inline BOOLEAN NumberArgument(UINTN Value, UINT32 *Number) {
  *Number = (UINT32)Value;
  return *Number == Value;
}
// The same for a token number, where 0 already names no token.
inline UINT32 TokenNumberArgument(UINTN TokenNumber) {
  UINT32 Number;
  return NumberArgument(TokenNumber, &Number) ? Number : 0;
}

// The view of the image that holds valid token N, chosen from N - 1, which
// the caller has formed already to test N. Held in a register
// (runtime/held_in_register.h): the calls read several of its fields, and
// fewer instructions and bytes reach them through one register than through
// the view's address formed again at each use.
inline const PcdView &TokenView(UINTN TokenNumber) {
  return *HeldInRegister(&DatabaseViews[TokenNumber - 1 < PeiTokenCount]);
}
// Image-local index of token number N (1-based) in the image IsPei selects.
inline UINT32 TokenLocalIndex(BOOLEAN IsPei, UINTN TokenNumber) {
  return (UINT32)(TokenNumber - ViewOf(IsPei).FirstToken);
}
// The local token number stored for valid token N, without SKU selection.
inline UINT32 TokenStoredDescriptor(UINTN TokenNumber) {
  BOOLEAN IsPei = TokenIsPei(TokenNumber);
  return ViewLocalToken(ViewOf(IsPei), TokenLocalIndex(IsPei, TokenNumber));
}
// True for a plain (not external) token, from its local index in its image;
// the verifier proved no image has more external tokens than tokens.
inline BOOLEAN LocalIsPlain(const PcdView &View, UINT32 LocalIndex) {
  return LocalIndex < View.TokenCount - View.ExternalCount;
}
inline UINT32 DescriptorWidth(UINT32 Descriptor) {
  return (Descriptor & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT;
}

// Token number of (Guid, ExternalToken), PEI image first; 0 when unknown.
UINT32 ExternalTokenLookup(const EFI_GUID *Guid, UINT32 ExternalToken);
// Index (GuidIndex) of Guid in an image's GUID table; false when absent.
BOOLEAN SpaceIndexFind(const PcdView &View, const EFI_GUID *Guid, UINT32 *Index);

// First map position at or after Start whose entry belongs to space K (and,
// when Wanted is given, carries that external token); ExternalCount when none.
UINT32 MapFind(const PcdView &View, UINT32 Start, UINT32 K, const UINT32 *Wanted);

// The element of valid token N's stored SKU descriptor that the active SKU
// selects.
UINT32 SkuDescriptorResolve(const PcdView &View, UINT32 Stored, UINT32 TokenNumber);

// First size-table entry of the run of the token at LocalIndex.
UINT32 SizeRunStart(const PcdView &View, UINT32 LocalIndex);

// Where a pointer token's sizes are kept. The run's place is structure and
// never changes; which current size is in force follows the active SKU.
struct SizeRun {
  const PcdView *View;
  UINT32 Descriptor;  // the stored descriptor, width 0
  UINT32 Start;       // entry of the maximum size
};
inline UINT32 SizeRunMax(const SizeRun &Run) { return ViewSizeEntry(*Run.View, Run.Start); }
// The current size in force (for a VPD token, the maximum: it has no other).
UINT32 SizeRunCurrent(const SizeRun &Run);
// Records Size, at most the maximum, as the current size in force of a run
// that is not a VPD token's.
VOID SizeRunSetCurrent(const SizeRun &Run, UINT32 Size);

// The bytes valid token N owns: its width, or a pointer token's maximum size
// (a fixed-width token owns no size-table run).
UINT32 TokenOwnSize(UINT32 TokenNumber);

// Protocol members.
UINTN EFIAPI TokenGetSize(UINTN TokenNumber);
UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN TokenNumber);
