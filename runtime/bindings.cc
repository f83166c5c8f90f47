#include "runtime/bindings.h"

#include "runtime/firmware_data.h"

EFI_HANDLE ImageHandle;
EFI_SYSTEM_TABLE *SystemTable;
EFI_BOOT_SERVICES *BootServices;
EFI_RUNTIME_SERVICES *RuntimeServices;
VOID *HobList;

EFI_STATUS BindBootServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ::ImageHandle = ImageHandle;
  ::SystemTable = SystemTable;
  ::BootServices = SystemTable->BootServices;
  return EFI_SUCCESS;
}

EFI_STATUS BindRuntimeServices(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  ::RuntimeServices = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}

// Looks the list up through the bound system table, so it runs after
// BindBootServices; a missing entry leaves HobList null.
EFI_STATUS BindHobList(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return FindConfigurationTable(&EFI_HOB_LIST_GUID, &HobList);
}
