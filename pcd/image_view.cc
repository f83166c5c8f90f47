// Opening a view: the one place after verification where header fields are read.
#include "pcd/image_view.h"

namespace {

// A table's address; an empty table may name any offset, even one past the
// image, so it gets the image's own address (it is never read).
const UINT8 *TableAt(UINT8 *Image, UINT32 OffsetField, UINT32 Count) {
  return Count != 0 ? Image + ViewLoad32(Image + OffsetField) : Image;
}

// The table a header field names, or the image's own address when the field
// lies past the image's end (no token uses that table then).
UINT8 *WithinOrBase(UINT8 *Image, UINT32 Extent, UINT32 OffsetField) {
  UINT32 Offset = ViewLoad32(Image + OffsetField);
  return Offset <= Extent ? Image + Offset : Image;
}

}  // namespace

VOID ViewOpen(PcdView *View, UINT8 *Image, UINT32 Extent, UINTN FirstToken) {
  UINT32 TokenCount = ViewLoad16(Image + HDR_TOKEN_COUNT);
  UINT32 ExternalCount = ViewLoad16(Image + HDR_EXTERNAL_TOKEN_COUNT);
  UINT32 GuidCount = ViewLoad16(Image + HDR_SPACE_GUID_COUNT);
  View->Base = Image;
  View->Extent = Extent;
  View->TokenTable = TableAt(Image, HDR_TOKEN_TABLE_OFFSET, TokenCount);
  View->ExternalMap = TableAt(Image, HDR_EXTERNAL_MAP_OFFSET, ExternalCount);
  View->GuidTable = TableAt(Image, HDR_SPACE_GUID_TABLE_OFFSET, GuidCount);
  // Either may lie outside the image while no token uses it (the verifier
  // proved every use inside); no address is formed outside it then.
  View->StringPool = WithinOrBase(Image, Extent, HDR_STRING_POOL_OFFSET);
  View->SizeTable = WithinOrBase(Image, Extent, HDR_SIZE_TABLE_OFFSET);
  View->NameTable = ViewLoad32(Image + HDR_NAME_TABLE_OFFSET) != 0
                        ? TableAt(Image, HDR_NAME_TABLE_OFFSET, TokenCount)
                        : nullptr;
  View->TokenCount = TokenCount;
  View->ExternalCount = ExternalCount;
  View->GuidCount = GuidCount;
  View->FirstToken = FirstToken;
}
