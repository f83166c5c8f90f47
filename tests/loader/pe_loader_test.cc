// The loader on crafted images: a valid one of this process's width, and the
// same image broken one field at a time.
#include "platform/pe_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "formats/file.h"
#include "tests/loader/crafted_pe.h"

namespace {

using loader_test::CraftedPe;
using platform::LoadedPeImage;
using platform::LoadPeImage;
using platform::Platform;
using testing::HasSubstr;
using testing::ThrowsMessage;

// Decides which crafted images and relocation types count as foreign, and which message a refusal
// must carry.
constexpr bool HOST_IS_64 = sizeof(void *) == 8;

// Copies 4 or 8 bytes into the low end of a zeroed value. On these little-endian hosts a 32-bit
// slot is thereby zero-extended and can be compared with a uintptr_t.
uint64_t ReadSlot(const uint8_t *at) {
  uint64_t value = 0;
  std::memcpy(&value, at, sizeof(void *));
  return value;
}

TEST(PeLoader, LoadsCopiesRelocatesAndDescribesTheImage) {
  Platform plat;
  EFI_HANDLE device = plat.Boot().NewHandle();
  CraftedPe pe = loader_test::CraftHostPe();
  LoadedPeImage image;
  ASSERT_NO_THROW(image = LoadPeImage(plat, pe.Bytes, device));

  // With a zero delta the slot check below would pass without any relocation being applied.
  ASSERT_NE(reinterpret_cast<uintptr_t>(image.Base), pe.ImageBase);
  EXPECT_EQ(image.Size, 0x4000u);
  EXPECT_EQ(image.PreferredBase, pe.ImageBase);
  EXPECT_EQ(image.Machine, platform::HostPeMachine());
  EXPECT_EQ(image.Subsystem, formats::PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_EQ(image.EntryRva, 0x1000u);
  // 0x200 is SizeOfHeaders. The comparison covers the whole header area, so the loader must leave
  // the copied headers unpatched, the ImageBase field included.
  EXPECT_EQ(0, std::memcmp(image.Base, pe.Bytes.data(), 0x200)) << "headers copied";
  // The slot pointed to the marker relative to the preferred base. After the delta is added it
  // must equal the actual base plus 0x2010.
  EXPECT_EQ(ReadSlot(image.Base + loader_test::CRAFTED_SLOT_RVA),
            reinterpret_cast<uintptr_t>(image.Base) + loader_test::CRAFTED_MARKER_RVA);
  uint32_t marker;
  std::memcpy(&marker, image.Base + loader_test::CRAFTED_MARKER_RVA, 4);
  EXPECT_EQ(marker, loader_test::CRAFTED_MARKER);
  // Raw data past VirtualSize stays out; virtual size past raw data is zero.
  EXPECT_EQ(image.Base[0x1010], 0);
  // The raw data of .data fills 0x2000 to 0x21FF, so 0x2200 is the first byte that must be
  // zero-filled and 0x2FFF the last one within VirtualSize 0x1000.
  EXPECT_EQ(image.Base[0x2200], 0);
  EXPECT_EQ(image.Base[0x2FFF], 0);

  const EFI_LOADED_IMAGE_PROTOCOL *li = image.LoadedImage;
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(plat.Boot().FindProtocol(image.ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID), li);
  EXPECT_EQ(li->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(li->ParentHandle, nullptr);
  EXPECT_EQ(li->SystemTable, plat.SystemTable());
  EXPECT_EQ(li->DeviceHandle, device);
  EXPECT_EQ(li->ImageBase, image.Base);
  EXPECT_EQ(li->ImageSize, 0x4000u);
  EXPECT_EQ(li->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(li->ImageDataType, EfiBootServicesData);
  // The loader leaves Unload null; setting it is up to the driver's own entry code.
  EXPECT_EQ(li->Unload, nullptr);

  // The entry is "mov eax, 42; ret". On x86-64 writing EAX clears the upper half of RAX, so the
  // full-width status is 42 as well.
  EXPECT_EQ(platform::StartPeImage(plat, image), loader_test::CRAFTED_ENTRY_STATUS);
  EXPECT_EQ(plat.Boot().OutstandingBlocks(), 0u) << "the loader takes nothing from pool";
}

TEST(PeLoader, ImagesOfEveryEfiSubsystemLoad) {
  const struct {
    uint16_t Subsystem;
    EFI_MEMORY_TYPE Code, Data;
  } cases[] = {
      {formats::PE_SUBSYSTEM_EFI_APPLICATION, EfiLoaderCode, EfiLoaderData},
      {formats::PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, EfiBootServicesCode, EfiBootServicesData},
      {formats::PE_SUBSYSTEM_EFI_RUNTIME_DRIVER, 5, EfiRuntimeServicesData},
  };
  for (const auto &c : cases) {
    Platform plat;
    CraftedPe pe = loader_test::CraftHostPe();
    // Nothing but the subsystem changes between cases, so the differing code and data memory types
    // must come from this field.
    pe.Put16(pe.SubsystemAt(), c.Subsystem);
    LoadedPeImage image;
    ASSERT_NO_THROW(image = LoadPeImage(plat, pe.Bytes, nullptr)) << c.Subsystem;
    EXPECT_EQ(image.LoadedImage->ImageCodeType, c.Code) << c.Subsystem;
    EXPECT_EQ(image.LoadedImage->ImageDataType, c.Data) << c.Subsystem;
  }
}

// Below a page the sections cannot get protections of their own; above one
// the base itself must honour the alignment.
TEST(PeLoader, SectionAlignmentsSmallerAndLargerThanAPageRun) {
  for (uint32_t alignment : {0x200u, 0x1000u, 0x2000u}) {
    Platform plat;
    CraftedPe pe = loader_test::CraftHostPe();
    // Just the header field is patched; the sections stay at 0x1000, 0x2000 and 0x3000. With
    // 0x2000, .text and .reloc are no longer on a multiple of the alignment, so a loader that
    // insisted on that would fail this case.
    pe.Put32(pe.Optional + formats::OPTIONAL_SECTION_ALIGNMENT_OFFSET, alignment);
    LoadedPeImage image;
    ASSERT_NO_THROW(image = LoadPeImage(plat, pe.Bytes, nullptr)) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.Base) % alignment, 0u) << alignment;
    EXPECT_EQ(platform::StartPeImage(plat, image), loader_test::CRAFTED_ENTRY_STATUS) << alignment;
  }
}

// The security directory holds a file offset. Read as an RVA, 0x800 would
// lie in the zero-filled rest of the headers' page.
TEST(PeLoader, ASignedImageRunsWithItsCertificateTableLeftOutOfMemory) {
  Platform plat;
  CraftedPe pe = loader_test::CraftHostPe();
  ASSERT_EQ(pe.Bytes.size(), 0x800u);
  pe.AppendCertificateTable(0x40);
  LoadedPeImage image;
  ASSERT_NO_THROW(image = LoadPeImage(plat, pe.Bytes, nullptr));
  EXPECT_EQ(platform::StartPeImage(plat, image), loader_test::CRAFTED_ENTRY_STATUS);
  for (size_t at = 0x200; at < 0x1000; ++at) ASSERT_EQ(image.Base[at], 0) << at;
  EXPECT_EQ(image.Size, 0x4000u);
}

TEST(PeLoader, ReportsTheMachineWithoutLoading) {
  // The PE32+ layout goes with x64 and PE32 with IA-32, so magic and machine agree in both images.
  for (uint16_t machine : {formats::PE_MACHINE_IA32, formats::PE_MACHINE_X64}) {
    CraftedPe pe = loader_test::CraftPe(machine, machine == formats::PE_MACHINE_X64);
    EXPECT_EQ(formats::PeImageMachine(pe.Bytes), machine);
  }
  // Ten bytes are too few for a DOS header, so the length has to be checked before any field is
  // read.
  EXPECT_THAT([] { formats::PeImageMachine(std::vector<uint8_t>(10, 0)); },
              ThrowsMessage<formats::Error>(HasSubstr("DOS header")));
}

// One way to spoil a valid image. Break may patch a field, shorten the file or replace the image
// altogether. Message is matched as a substring, so it should be specific enough to tell this
// refusal from the others.
struct RefusalCase {
  const char *Name;
  std::function<void(CraftedPe &)> Break;
  const char *Message;  // a part of the expected message
};

TEST(PeLoader, RefusesBrokenOrForeignImagesWithAClearMessage) {
  const uint16_t foreign = HOST_IS_64 ? formats::PE_MACHINE_IA32 : formats::PE_MACHINE_X64;
  const uint16_t foreign_reloc = HOST_IS_64 ? 3 : 10;
  const RefusalCase cases[] = {
      {"image for the other width",
       [&](CraftedPe &pe) { pe = loader_test::CraftPe(foreign, !HOST_IS_64); },
       HOST_IS_64 ? "load it in a 32-bit process" : "load it in a 64-bit process"},
      {"unknown machine",
       [](CraftedPe &pe) { pe.Put16(pe.Coff + formats::COFF_MACHINE_OFFSET, 0xAA64); },
       "machine 0xAA64 is neither IA-32"},
      {"magic of the other width",
       [&](CraftedPe &pe) { pe = loader_test::CraftPe(platform::HostPeMachine(), !HOST_IS_64); },
       "does not fit"},
      {"unknown magic", [](CraftedPe &pe) { pe.Put16(pe.Optional, 0x107); },
       "unknown optional header magic 0x107"},
      {"import directory",
       [](CraftedPe &pe) {
         pe.Put32(pe.DirectoryAt(formats::DIRECTORY_IMPORT), 0x2100);
         pe.Put32(pe.DirectorySizeAt(formats::DIRECTORY_IMPORT), 40);
       },
       "import directory (40 bytes at RVA 0x2100)"},
      {"console subsystem", [](CraftedPe &pe) { pe.Put16(pe.SubsystemAt(), 3); },
       "subsystem 3 is not"},
      {"HIGHADJ relocation", [](CraftedPe &pe) { pe.Put16(pe.FirstRelocAt(), 0x4000); },
       "base relocation type 4 (HIGHADJ) at RVA 0x2000 is not supported"},
      {"relocation of the other width",
       [&](CraftedPe &pe) {
         pe.Put16(pe.FirstRelocAt(), static_cast<uint16_t>(foreign_reloc << 12));
       },
       HOST_IS_64 ? "type 3 (HIGHLOW)" : "type 10 (DIR64)"},
      {"relocation outside the image",
       [&](CraftedPe &pe) {
         pe.Put32(pe.RelocBlock, 0x3000);
         pe.Put16(pe.FirstRelocAt(),
                  static_cast<uint16_t>(
                      (HOST_IS_64 ? formats::REL_BASED_DIR64 : formats::REL_BASED_HIGHLOW) << 12 |
                      0xFFE));
       },
       "lies outside the image"},
      {"relocation block too small", [](CraftedPe &pe) { pe.Put32(pe.RelocBlockSizeAt(), 4); },
       "does not fit the directory"},
      {"relocation block too large", [](CraftedPe &pe) { pe.Put32(pe.RelocBlockSizeAt(), 16); },
       "does not fit the directory"},
      {"no relocations",
       [](CraftedPe &pe) { pe.Put32(pe.DirectorySizeAt(formats::DIRECTORY_BASE_RELOCATION), 0); },
       "no base relocations"},
      {"relocation directory outside the image",
       [](CraftedPe &pe) { pe.Put32(pe.DirectoryAt(formats::DIRECTORY_BASE_RELOCATION), 0x3FFC); },
       "outside SizeOfImage"},
      {"no MZ", [](CraftedPe &pe) { pe.Bytes[0] = 'X'; }, "no MZ signature"},
      {"no PE signature", [](CraftedPe &pe) { pe.Bytes[formats::PE_DOS_HEADER_SIZE + 1] = 'X'; },
       "no PE signature at offset 0x40"},
      {"PE header offset past the end",
       [](CraftedPe &pe) { pe.Put32(formats::PE_DOS_LFANEW_OFFSET, 0xFFFFFFF0); },
       "truncated: the PE signature"},
      {"section beyond SizeOfImage", [](CraftedPe &pe) { pe.Put32(pe.SizeOfImageAt(), 0x3000); },
       "section 2 '.reloc' [0x3000, 0x300C) lies outside SizeOfImage 0x3000"},
      {"absurd SizeOfImage", [](CraftedPe &pe) { pe.Put32(pe.SizeOfImageAt(), 0xFFFFF000); },
       "not a plausible image size"},
      {"section over the headers",
       [](CraftedPe &pe) {
         pe.Put32(pe.SectionTable + formats::SECTION_VIRTUAL_ADDRESS_OFFSET, 0x100);
       },
       "overlaps the headers"},
      {"section raw data past the end",
       [](CraftedPe &pe) {
         pe.Put32(pe.SectionTable + formats::SECTION_HEADER_SIZE +
                      formats::SECTION_RAW_POINTER_OFFSET,
                  0x700);
       },
       "truncated: section 1 '.data' raw data [0x700, 0x900)"},
      {"too many data directories", [](CraftedPe &pe) { pe.Put32(pe.Directories - 4, 17); },
       "17 data directories do not fit"},
      {"too many sections",
       [](CraftedPe &pe) { pe.Put16(pe.Coff + formats::COFF_SECTION_COUNT_OFFSET, 60); },
       "does not cover the headers"},
      {"entry point in data", [](CraftedPe &pe) { pe.Put32(pe.EntryAt(), 0x2000); },
       "entry point RVA 0x2000 is not inside an executable section"},
      {"file cut inside the section data", [](CraftedPe &pe) { pe.Bytes.resize(0x500); },
       "truncated: section 1 '.data'"},
      {"certificate table past the end of the file",
       [](CraftedPe &pe) {
         pe.AppendCertificateTable(0x40);
         pe.Put32(pe.DirectorySizeAt(formats::DIRECTORY_SECURITY), 0x41);
       },
       "truncated: the certificate table [0x800, 0x841) runs past the end of the file"},
      {"certificate table over section data",
       [](CraftedPe &pe) {
         pe.AppendCertificateTable(0x40);
         pe.Put32(pe.DirectoryAt(formats::DIRECTORY_SECURITY), 0x5F0);
       },
       "the certificate table [0x5F0, 0x630) overlaps the raw data of section '.data'"},
      {"certificate table over the headers",
       [](CraftedPe &pe) {
         pe.AppendCertificateTable(0x40);
         pe.Put32(pe.DirectoryAt(formats::DIRECTORY_SECURITY), 0x100);
       },
       "the certificate table [0x100, 0x140) overlaps the headers"},
  };
  for (const RefusalCase &c : cases) {
    Platform plat;
    CraftedPe pe = loader_test::CraftHostPe();
    c.Break(pe);
    const size_t handles_before = plat.Boot().Handles().size();
    EXPECT_THAT([&] { LoadPeImage(plat, pe.Bytes, nullptr); },
                ThrowsMessage<formats::Error>(HasSubstr(c.Message)))
        << c.Name;
    EXPECT_EQ(plat.Boot().Handles().size(), handles_before) << c.Name << ": no handle left behind";
  }
}

TEST(PeLoader, EveryTruncationIsRefusedAsTruncated) {
  const CraftedPe pe = loader_test::CraftHostPe();
  Platform plat;
  // Starts with an empty file and stops one byte short of CopiedEnd, so cuts inside the headers,
  // between structures and inside section data are all tried.
  for (size_t length = 0; length < pe.CopiedEnd; ++length) {
    std::vector<uint8_t> cut(pe.Bytes.begin(), pe.Bytes.begin() + length);
    // The text matters as much as the throw: a cut file must be reported as truncated and not,
    // say, as having a bad signature. ASSERT stops at the first failing length instead of
    // repeating the failure for many more.
    ASSERT_THAT([&] { LoadPeImage(plat, cut, nullptr); },
                ThrowsMessage<formats::Error>(HasSubstr("truncated")))
        << length;
  }
}

// The path has to be in the message, so that a failed load tells which image was missing.
TEST(PeLoader, ReadFileNamesTheMissingFile) {
  EXPECT_THAT([] { formats::ReadFile("/nonexistent/Probe.efi"); },
              ThrowsMessage<formats::Error>(HasSubstr("/nonexistent/Probe.efi")));
}

}  // namespace
