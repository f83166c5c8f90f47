// Opening a view: the one place after verification where header fields are read.
#include "pcd/image_view.h"

VOID ViewOpen(PcdView *View, UINT8 *Image, UINT32 Extent, UINTN FirstToken) {
  UINT32 NameTable = ViewLoad32(Image + HDR_NAME_TABLE_OFFSET);
  View->Base = Image;
  View->Extent = Extent;
  View->TokenTable = Image + ViewLoad32(Image + HDR_TOKEN_TABLE_OFFSET);
  View->ExternalMap = Image + ViewLoad32(Image + HDR_EXTERNAL_MAP_OFFSET);
  View->GuidTable = Image + ViewLoad32(Image + HDR_SPACE_GUID_TABLE_OFFSET);
  View->StringPool = Image + ViewLoad32(Image + HDR_STRING_POOL_OFFSET);
  View->SizeTable = Image + ViewLoad32(Image + HDR_SIZE_TABLE_OFFSET);
  View->NameTable = NameTable != 0 ? Image + NameTable : nullptr;
  View->TokenCount = ViewLoad16(Image + HDR_TOKEN_COUNT);
  View->ExternalCount = ViewLoad16(Image + HDR_EXTERNAL_TOKEN_COUNT);
  View->GuidCount = ViewLoad16(Image + HDR_SPACE_GUID_COUNT);
  View->FirstToken = FirstToken;
}
