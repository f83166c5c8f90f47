// The start-up verifier: proves a pair of database images consistent once,
// so that the calls can read them directly afterwards (pcd/image_view.h).
//
// ImageCheck looks at one delivered image's header against the bytes it came
// in; ImagePairVerify then proves the content of both images as they stand
// at run time (the PEI image in place, the DXE image's zero-extended working
// copy). An image that fails either is refused with EFI_VOLUME_CORRUPTED (or
// EFI_INCOMPATIBLE_VERSION for a foreign signature); the finding says why.
#pragma once

#include "pcd/image_format.h"
#include "runtime/uefi/base_types.h"

// Why an image was refused. Where is the local index of the token, the
// position of the map entry, the GUID-table index or the header offset the
// fault concerns, as each fault's comment says.
enum VerifyFault : UINT32 {
  VERIFY_CONSISTENT = 0,
  VERIFY_TOO_SHORT,              // fewer than 64 bytes delivered
  VERIFY_SIGNATURE,              // a non-zero header without the format's signature
  VERIFY_LENGTH,                 // ImageLength below the header or beyond the delivered bytes
  VERIFY_EXTENT_TOO_LARGE,       // more than this driver takes (a resource limit)
  VERIFY_EXTERNAL_COUNT,         // more external tokens than tokens
  VERIFY_TABLE_OUTSIDE,          // Where: header field of the table
  VERIFY_WIDTH,                  // Where: token; width field not 0, 1, 2, 4 or 8
  VERIFY_HEAD_OUTSIDE,           // Where: token; its head or SKU list passes the image's end
  VERIFY_ELEMENT_UNADDRESSABLE,  // Where: token; a SKU element no local token number can name
  VERIFY_SIZE_RUN_OUTSIDE,       // Where: token; its size-table run passes the image's end
  VERIFY_SIZE_ABOVE_MAX,         // Where: token; a current size above its maximum
  VERIFY_VALUE_OUTSIDE,          // Where: token; its value passes the image's end
  VERIFY_VALUE_OVERLAPS,         // Where: token; its storage overlaps the header, a table or a head
  VERIFY_SIZE_TABLE_OVERLAPS,    // the size table overlaps the header, a table or a head
  VERIFY_OVER_HEADER,        // Where: token, or header field of a table; structure in the header
  VERIFY_NAME_UNTERMINATED,  // Where: token; a name without its NUL inside the image
  VERIFY_VARIABLE_NAME_UNTERMINATED,  // Where: token
  VERIFY_GUID_INDEX,                  // Where: token (variable head) or map position (external map)
  VERIFY_DUPLICATE_GUID,    // Where: GUID-table index of the second copy that a map entry names
  VERIFY_DUPLICATE_PAIR,    // Where: map position of the second entry
  VERIFY_OUT_OF_RESOURCES,  // the verifier's scratch buffer could not be had
  VERIFY_SKU_LIST_EMPTY,    // Where: token; a SKU pointer token's list has no id, so its size
                            // run holds no current size
  VERIFY_FOREIGN_TOKEN,     // Where: map position; its LocalToken is not a token of its own image
  VERIFY_FAULT_COUNT
};

struct VerifyFinding {
  UINT32 Fault;  // VerifyFault
  UINT8 InDxe;   // 0 the PEI image, 1 the DXE image
  UINT32 Where;
};

// The largest extent start-up takes. Not a rule of the format (pool offsets
// reach past it) but this driver's resource limit: the working copy and the
// verifier's bitmaps grow with the extent, which also keeps every offset sum
// of the proofs far below 2^32.
constexpr UINT32 PCD_IMAGE_MAX_EXTENT = 0x01000000;

// What ImageCheck learned about a delivered image.
struct ImageBounds {
  UINT32 Initialised;  // bytes to take from the delivery (the header for the empty image)
  UINT32 Extent;       // bytes the image spans at run time
};

// The header checks of one delivered image of Stored bytes. When
// ZeroFillStored, the zero-fill area must lie in those bytes too (an image
// used in place). An all-zero header is the empty image.
[[nodiscard]] EFI_STATUS ImageCheck(const UINT8 *Bytes, UINTN Stored, BOOLEAN ZeroFillStored,
                                    ImageBounds *Bounds, VerifyFinding *Finding);

// Bytes of scratch memory ImagePairVerify needs for these two images.
UINTN VerifyScratchSize(const UINT8 *Pei, UINT32 PeiExtent, const UINT8 *Dxe, UINT32 DxeExtent);

// Proves both images (each already through ImageCheck) consistent. Scratch
// holds VerifyScratchSize bytes; its content is not kept. Finding may be null.
// PeiDelivered says the PEI image came in its HOB (not the empty image
// start-up makes without one): the two images are then one build's pair,
// and every map entry must name a token of its own image. A DXE image alone
// may name PEI tokens it was built against; those entries name no token.
[[nodiscard]] EFI_STATUS ImagePairVerify(const UINT8 *Pei, UINT32 PeiExtent, const UINT8 *Dxe,
                                         UINT32 DxeExtent, BOOLEAN PeiDelivered, UINT8 *Scratch,
                                         VerifyFinding *Finding);
