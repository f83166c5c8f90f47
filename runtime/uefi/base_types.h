// Base UEFI types, status codes and the calling convention, written from the
// public UEFI standard. Shared by the driver images (PE targets) and by the
// host builds of the same sources (64-bit and 32-bit Linux processes).
#pragma once

#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#define EFI_X64 1
#elif defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#define EFI_IA32 1
#elif defined(__aarch64__)
// UEFI on Arm calls with the architecture's own procedure call standard
// (AAPCS64 here, AAPCS on 32-bit ARM), which is every function's default.
#define EFIAPI
#define EFI_AARCH64 1
#elif defined(__arm__)
#define EFIAPI
#define EFI_ARM 1
#else
#error "only x86-64, IA-32, AArch64 and 32-bit ARM are supported"
#endif

// The natural width: 64 bits on x86-64 and AArch64, 32 on IA-32 and ARM.
#if defined(EFI_X64) || defined(EFI_AARCH64)
#define EFI_WIDTH64 1
#endif

#define EFI_STATIC_ASSERT(expr) static_assert(expr, #expr)
// Pins a structure layout for both widths: sizes are given for the 64-bit
// and the 32-bit architectures (UEFI lays structures out alike on each pair).
#if defined(EFI_WIDTH64)
#define EFI_LAYOUT(type, size64, size32) EFI_STATIC_ASSERT(sizeof(type) == (size64))
#define EFI_OFFSET(type, member, off64, off32) \
  EFI_STATIC_ASSERT(__builtin_offsetof(type, member) == (off64))
#else
#define EFI_LAYOUT(type, size64, size32) EFI_STATIC_ASSERT(sizeof(type) == (size32))
#define EFI_OFFSET(type, member, off64, off32) \
  EFI_STATIC_ASSERT(__builtin_offsetof(type, member) == (off32))
#endif

typedef unsigned char UINT8;
typedef signed char INT8;
typedef unsigned short UINT16;
typedef short INT16;
typedef unsigned int UINT32;
typedef int INT32;
// UEFI lays out 64-bit members on 8-byte boundaries on IA-32 too (as AAPCS
// does on ARM); the System V i386 ABI would use 4, so the alignment is stated
// explicitly.
typedef unsigned long long UINT64 __attribute__((aligned(8)));
typedef long long INT64 __attribute__((aligned(8)));
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef UINT16 CHAR16;
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
EFI_LAYOUT(EFI_GUID, 16, 16);

constexpr UINTN EFI_ERROR_BIT = (UINTN)1 << (sizeof(UINTN) * 8 - 1);
constexpr EFI_STATUS EfiErrorCode(UINTN code) { return EFI_ERROR_BIT | code; }
constexpr bool EFI_ERROR(EFI_STATUS status) { return (status & EFI_ERROR_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EfiErrorCode(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiErrorCode(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiErrorCode(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EfiErrorCode(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EfiErrorCode(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiErrorCode(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EfiErrorCode(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EfiErrorCode(17);
constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EfiErrorCode(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiErrorCode(20);
constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EfiErrorCode(25);
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// EFI_MEMORY_TYPE is an open-ended 32-bit value in ABI structures.
typedef UINT32 EFI_MEMORY_TYPE;
constexpr EFI_MEMORY_TYPE EfiLoaderCode = 1;
constexpr EFI_MEMORY_TYPE EfiLoaderData = 2;
constexpr EFI_MEMORY_TYPE EfiBootServicesCode = 3;
constexpr EFI_MEMORY_TYPE EfiBootServicesData = 4;
constexpr EFI_MEMORY_TYPE EfiRuntimeServicesData = 6;

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
EFI_LAYOUT(EFI_TABLE_HEADER, 24, 24);
