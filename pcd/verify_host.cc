/*
 * Runs the start-up checks on delivered images in host memory and puts the resulting finding into
 * words. DeliveryVerify takes the DXE section through ImageCheck and into a zero-extended copy,
 * then checks the PEI data if there is any, and only then hands both to ImagePairVerify; the first
 * refusal ends the run. VerifyFindingText joins the image's name, the place from WhereText and the
 * reason from FaultText. A new fault therefore needs a case in FaultText and, if its Where counts
 * something, one in WhereKind.
 */
#include "pcd/verify_host.h"

#include <cstring>
#include <vector>

namespace {

const char *FaultText(UINT32 Fault) {
  // The texts are worded to follow WhereText's prefix, so "its" means the token or entry named
  // there. Fault is a plain number, so the default also answers values outside the enumeration.
  switch (Fault) {
    case VERIFY_CONSISTENT: return "consistent";
    case VERIFY_TOO_SHORT: return "shorter than the 64-byte header";
    case VERIFY_SIGNATURE: return "the header does not carry the database signature";
    case VERIFY_LENGTH:
      return "ImageLength is below the header's size or beyond the delivered bytes";
    case VERIFY_EXTENT_TOO_LARGE:
      // The 16 MiB is PCD_IMAGE_MAX_EXTENT (0x01000000 bytes) written out by hand; the text must
      // change with the constant.
      return "ImageLength + ZeroFillLength passes 16 MiB, the largest image this driver takes "
             "(a resource limit: the working copy and the verifier's scratch grow with it)";
    case VERIFY_EXTERNAL_COUNT: return "more external tokens than tokens";
    case VERIFY_TABLE_OUTSIDE: return "a table passes the image's end";
    case VERIFY_WIDTH: return "its width field is none of 0, 1, 2, 4 and 8";
    case VERIFY_HEAD_OUTSIDE: return "its head or SKU list passes the image's end";
    case VERIFY_ELEMENT_UNADDRESSABLE:
      return "a SKU element lies where no local token number can point";
    case VERIFY_SIZE_RUN_OUTSIDE: return "its size-table run passes the image's end";
    case VERIFY_SIZE_ABOVE_MAX: return "a current size is above its maximum size";
    case VERIFY_VALUE_OUTSIDE: return "its value passes the image's end";
    case VERIFY_VALUE_OVERLAPS: return "its value overlaps the header, a table, a head or a name";
    case VERIFY_SIZE_TABLE_OVERLAPS:
      return "the size table overlaps the header, a table, a head or a name";
    case VERIFY_OVER_HEADER:
      return "a table, head or name lies in the header, whose active SKU changes at run time";
    case VERIFY_NAME_UNTERMINATED: return "a name has no NUL inside the image";
    case VERIFY_VARIABLE_NAME_UNTERMINATED: return "its variable name has no NUL inside the image";
    case VERIFY_GUID_INDEX: return "a GUID index lies outside the GUID table";
    case VERIFY_DUPLICATE_GUID: return "the GUID table holds the same GUID twice";
    case VERIFY_DUPLICATE_PAIR: return "the external map holds the same space and number twice";
    case VERIFY_OUT_OF_RESOURCES: return "no memory for the verifier";
    case VERIFY_SKU_LIST_EMPTY:
      return "it is a SKU pointer token whose SKU list is empty: its size run has no current size";
    case VERIFY_FOREIGN_TOKEN:
      return "its LocalToken is not a token of this image: the PEI and DXE images are not one "
             "build's pair";
    default: return "unknown fault";
  }
}

// What a fault's Where counts: a token, a map entry, a GUID-table entry, a
// header field, or nothing (null).
const char *WhereKind(UINT32 Fault) {
  switch (Fault) {
    case VERIFY_WIDTH:
    case VERIFY_HEAD_OUTSIDE:
    case VERIFY_ELEMENT_UNADDRESSABLE:
    case VERIFY_SIZE_RUN_OUTSIDE:
    case VERIFY_SIZE_ABOVE_MAX:
    case VERIFY_VALUE_OUTSIDE:
    case VERIFY_VALUE_OVERLAPS:
    case VERIFY_NAME_UNTERMINATED:
    case VERIFY_VARIABLE_NAME_UNTERMINATED:
    case VERIFY_SKU_LIST_EMPTY: return "local token";
    case VERIFY_DUPLICATE_PAIR:
    case VERIFY_FOREIGN_TOKEN: return "external map entry";
    case VERIFY_DUPLICATE_GUID: return "GUID table entry";
    // The fault is used for tokens and for map positions alike, and the finding does not record
    // which, so the text names both.
    case VERIFY_GUID_INDEX: return "local token or map entry";
    case VERIFY_TABLE_OUTSIDE: return "header field at offset";
    case VERIFY_OVER_HEADER: return "local token or header field";
    default: return nullptr;
  }
}

std::string WhereText(const VerifyFinding &Finding) {
  const char *Kind = WhereKind(Finding.Fault);
  if (Kind == nullptr) {
    return "";
  }
  // The longest kind has 27 characters; with a space, ten digits, a colon, a space and the NUL
  // that makes 41 bytes.
  char text[64];
  std::snprintf(text, sizeof text, "%s %u: ", Kind, Finding.Where);
  return text;
}

}  // namespace

EFI_STATUS DeliveryVerify(const UINT8 *PeiData, UINTN PeiSize, const UINT8 *DxeSection,
                          UINTN DxeSize, VerifyFinding *Finding) {
  VerifyFinding Local = {};
  VerifyFinding *Out = Finding != nullptr ? Finding : &Local;
  *Out = VerifyFinding{};
  ImageBounds Dxe;
  Out->InDxe = 1;
  // FALSE because the zero-fill area need not be delivered: the working copy below supplies it.
  EFI_STATUS Status = ImageCheck(DxeSection, DxeSize, FALSE, &Dxe, Out);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Starts as Extent zero bytes, of which the copy overwrites the first Initialised. With
  // Initialised 100 and Extent 160, bytes 100 to 159 stay zero as the zero-fill area.
  std::vector<UINT8> Working(Dxe.Extent, 0);
  std::memcpy(Working.data(), DxeSection, Dxe.Initialised);
  // Stands in for a missing HOB. It is declared outside the branch because Pei may point into it
  // until the last call.
  std::vector<UINT8> EmptyPei(PCD_HEADER_SIZE, 0);
  const UINT8 *Pei = EmptyPei.data();
  UINT32 PeiExtent = PCD_HEADER_SIZE;
  if (PeiData != nullptr) {
    ImageBounds Bounds;
    Out->InDxe = 0;
    // TRUE because the PEI image is read where it lies, without a copy that could add its
    // zero-fill area.
    Status = ImageCheck(PeiData, PeiSize, TRUE, &Bounds, Out);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Pei = PeiData;
    PeiExtent = Bounds.Extent;
  }
  std::vector<UINT8> Scratch(VerifyScratchSize(Pei, PeiExtent, Working.data(), Dxe.Extent));
  return ImagePairVerify(Pei, PeiExtent, Working.data(), Dxe.Extent, PeiData != nullptr,
                         Scratch.data(), Out);
}

std::string VerifyFindingText(const VerifyFinding &Finding) {
  if (Finding.Fault == VERIFY_CONSISTENT) {
    return FaultText(VERIFY_CONSISTENT);
  }
  // For example "DXE image: local token 3: its value passes the image's end". Without a kind, the
  // reason follows the image's name directly.
  return std::string(Finding.InDxe ? "DXE image: " : "PEI image: ") + WhereText(Finding) +
         FaultText(Finding.Fault);
}
