// Log writer: a test-only driver that writes into Jotter's log buffer the
// way docs/log-buffer-protocol.md tells a writer to, so that efihost's view of
// the used part can be seen: it appends two lines and a byte that is not
// text, moves BufferCursor past them and counts each write in Counter. (It
// runs alone on the platform model, so it skips the TPL raise.)
#include "logbuf/log_buffer_protocol.h"
#include "runtime/bindings.h"
#include "runtime/driver_module.h"
#include "runtime/protocol_lookup.h"

const MODULE_HOOK ModuleConstructors[] = {BindBootServices, nullptr};
const MODULE_HOOK ModuleDestructors[] = {nullptr};
const UINT32 RequiredRevision = 0;
const UINT8 UnloadEnabled = 0;

namespace {

// Flags bit 0: a message was dropped because it did not fit.
constexpr UINT8 LogDroppedFlag = 0x01;

// Appends Size bytes if they fit before the buffer's end; a message that
// does not fit is dropped whole and marked in Flags.
VOID Append(LOG_BUFFER_PROTOCOL *Log, const CHAR8 *Text, UINTN Size) {
  UINTN Used = (UINTN)(Log->BufferCursor - Log->BufferStart);
  if (Used > LOG_BUFFER_SIZE || Size > LOG_BUFFER_SIZE - Used) {
    Log->Flags |= LogDroppedFlag;
    return;
  }
  for (UINTN Index = 0; Index < Size; Index++) Log->BufferCursor[Index] = (UINT8)Text[Index];
  Log->BufferCursor += Size;
  Log->Counter++;
}

}  // namespace

EFI_STATUS ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = LocateInterface(&LOG_BUFFER_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) return Status;
  LOG_BUFFER_PROTOCOL *Log = (LOG_BUFFER_PROTOCOL *)Interface;
  static const CHAR8 First[] = "log writer: started\n";
  static const CHAR8 Second[] = "log writer: 2 lines\n\x01";
  Append(Log, First, sizeof First - 1);
  Append(Log, Second, sizeof Second - 1);
  return EFI_SUCCESS;
}

EFI_STATUS ModuleUnload(EFI_HANDLE) { return EFI_SUCCESS; }
