// The loader on crafted images: a valid one of this process's width, and the
// same image broken one field at a time.
#include "platform/pe_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/loader/crafted_pe.h"

namespace {

using loader_test::CraftedPe;
using platform::LoadedPeImage;
using platform::LoadPeImage;
using platform::Platform;

constexpr bool HOST_IS_64 = sizeof(void *) == 8;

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
  std::string error;
  ASSERT_TRUE(LoadPeImage(plat, pe.Bytes, device, &image, &error)) << error;

  ASSERT_NE(reinterpret_cast<uintptr_t>(image.Base), pe.ImageBase);
  EXPECT_EQ(image.Size, 0x4000u);
  EXPECT_EQ(image.PreferredBase, pe.ImageBase);
  EXPECT_EQ(image.Machine, platform::HostPeMachine());
  EXPECT_EQ(image.Subsystem, platform::PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_EQ(image.EntryRva, 0x1000u);
  EXPECT_EQ(0, std::memcmp(image.Base, pe.Bytes.data(), 0x200)) << "headers copied";
  EXPECT_EQ(ReadSlot(image.Base + loader_test::CRAFTED_SLOT_RVA),
            reinterpret_cast<uintptr_t>(image.Base) + loader_test::CRAFTED_MARKER_RVA);
  uint32_t marker;
  std::memcpy(&marker, image.Base + loader_test::CRAFTED_MARKER_RVA, 4);
  EXPECT_EQ(marker, loader_test::CRAFTED_MARKER);
  // Raw data past VirtualSize stays out; virtual size past raw data is zero.
  EXPECT_EQ(image.Base[0x1010], 0);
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
  EXPECT_EQ(li->Unload, nullptr);

  EXPECT_EQ(platform::StartPeImage(plat, image), loader_test::CRAFTED_ENTRY_STATUS);
  EXPECT_EQ(plat.Boot().OutstandingBlocks(), 0u) << "the loader takes nothing from pool";
}

TEST(PeLoader, ImagesOfEveryEfiSubsystemLoad) {
  const struct {
    uint16_t Subsystem;
    EFI_MEMORY_TYPE Code, Data;
  } cases[] = {
      {platform::PE_SUBSYSTEM_EFI_APPLICATION, EfiLoaderCode, EfiLoaderData},
      {platform::PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, EfiBootServicesCode, EfiBootServicesData},
      {platform::PE_SUBSYSTEM_EFI_RUNTIME_DRIVER, 5, EfiRuntimeServicesData},
  };
  for (const auto &c : cases) {
    Platform plat;
    CraftedPe pe = loader_test::CraftHostPe();
    pe.Put16(pe.SubsystemAt(), c.Subsystem);
    LoadedPeImage image;
    std::string error;
    ASSERT_TRUE(LoadPeImage(plat, pe.Bytes, nullptr, &image, &error))
        << c.Subsystem << ": " << error;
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
    pe.Put32(pe.Optional + 32, alignment);
    LoadedPeImage image;
    std::string error;
    ASSERT_TRUE(LoadPeImage(plat, pe.Bytes, nullptr, &image, &error)) << alignment << ": " << error;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.Base) % alignment, 0u) << alignment;
    EXPECT_EQ(platform::StartPeImage(plat, image), loader_test::CRAFTED_ENTRY_STATUS) << alignment;
  }
}

TEST(PeLoader, ReportsTheMachineWithoutLoading) {
  for (uint16_t machine : {platform::PE_MACHINE_IA32, platform::PE_MACHINE_X64}) {
    CraftedPe pe = loader_test::CraftPe(machine, machine == platform::PE_MACHINE_X64);
    uint16_t found = 0;
    std::string error;
    ASSERT_TRUE(platform::PeImageMachine(pe.Bytes, &found, &error)) << error;
    EXPECT_EQ(found, machine);
  }
  uint16_t found = 0;
  std::string error;
  EXPECT_FALSE(platform::PeImageMachine(std::vector<uint8_t>(10, 0), &found, &error));
  EXPECT_NE(error.find("DOS header"), std::string::npos) << error;
}

struct RefusalCase {
  const char *Name;
  std::function<void(CraftedPe &)> Break;
  const char *Message;  // a part of the expected message
};

TEST(PeLoader, RefusesBrokenOrForeignImagesWithAClearMessage) {
  const uint16_t foreign = HOST_IS_64 ? platform::PE_MACHINE_IA32 : platform::PE_MACHINE_X64;
  const uint16_t foreign_reloc = HOST_IS_64 ? 3 : 10;
  const RefusalCase cases[] = {
      {"image for the other width",
       [&](CraftedPe &pe) { pe = loader_test::CraftPe(foreign, !HOST_IS_64); },
       HOST_IS_64 ? "load it in a 32-bit process" : "load it in a 64-bit process"},
      {"unknown machine", [](CraftedPe &pe) { pe.Put16(pe.Coff, 0xAA64); },
       "machine 0xAA64 is neither IA-32"},
      {"magic of the other width",
       [&](CraftedPe &pe) { pe = loader_test::CraftPe(platform::HostPeMachine(), !HOST_IS_64); },
       "does not fit"},
      {"unknown magic", [](CraftedPe &pe) { pe.Put16(pe.Optional, 0x107); },
       "unknown optional header magic 0x107"},
      {"import directory",
       [](CraftedPe &pe) {
         pe.Put32(pe.DirectoryAt(1), 0x2100);
         pe.Put32(pe.DirectoryAt(1) + 4, 40);
       },
       "import directory (40 bytes at RVA 0x2100)"},
      {"console subsystem", [](CraftedPe &pe) { pe.Put16(pe.SubsystemAt(), 3); },
       "subsystem 3 is not"},
      {"HIGHADJ relocation", [](CraftedPe &pe) { pe.Put16(pe.RelocBlock + 8, 0x4000); },
       "base relocation type 4 (HIGHADJ) at RVA 0x2000 is not supported"},
      {"relocation of the other width",
       [&](CraftedPe &pe) {
         pe.Put16(pe.RelocBlock + 8, static_cast<uint16_t>(foreign_reloc << 12));
       },
       HOST_IS_64 ? "type 3 (HIGHLOW)" : "type 10 (DIR64)"},
      {"relocation outside the image",
       [&](CraftedPe &pe) {
         pe.Put32(pe.RelocBlock, 0x3000);
         pe.Put16(pe.RelocBlock + 8, static_cast<uint16_t>((HOST_IS_64 ? 10 : 3) << 12 | 0xFFE));
       },
       "lies outside the image"},
      {"relocation block too small", [](CraftedPe &pe) { pe.Put32(pe.RelocBlock + 4, 4); },
       "does not fit the directory"},
      {"relocation block too large", [](CraftedPe &pe) { pe.Put32(pe.RelocBlock + 4, 16); },
       "does not fit the directory"},
      {"no relocations", [](CraftedPe &pe) { pe.Put32(pe.DirectoryAt(5) + 4, 0); },
       "no base relocations"},
      {"relocation directory outside the image",
       [](CraftedPe &pe) { pe.Put32(pe.DirectoryAt(5), 0x3FFC); }, "outside SizeOfImage"},
      {"no MZ", [](CraftedPe &pe) { pe.Bytes[0] = 'X'; }, "no MZ signature"},
      {"no PE signature", [](CraftedPe &pe) { pe.Bytes[0x41] = 'X'; },
       "no PE signature at offset 0x40"},
      {"PE header offset past the end", [](CraftedPe &pe) { pe.Put32(0x3C, 0xFFFFFFF0); },
       "truncated: the PE signature"},
      {"section beyond SizeOfImage", [](CraftedPe &pe) { pe.Put32(pe.SizeOfImageAt(), 0x3000); },
       "section 2 '.reloc' [0x3000, 0x300C) lies outside SizeOfImage 0x3000"},
      {"absurd SizeOfImage", [](CraftedPe &pe) { pe.Put32(pe.SizeOfImageAt(), 0xFFFFF000); },
       "not a plausible image size"},
      {"section over the headers", [](CraftedPe &pe) { pe.Put32(pe.SectionTable + 12, 0x100); },
       "overlaps the headers"},
      {"section raw data past the end",
       [](CraftedPe &pe) { pe.Put32(pe.SectionTable + 40 + 20, 0x700); },
       "truncated: section 1 '.data' raw data [0x700, 0x900)"},
      {"too many data directories", [](CraftedPe &pe) { pe.Put32(pe.Directories - 4, 17); },
       "17 data directories do not fit"},
      {"too many sections", [](CraftedPe &pe) { pe.Put16(pe.Coff + 2, 60); },
       "does not cover the headers"},
      {"entry point in data", [](CraftedPe &pe) { pe.Put32(pe.EntryAt(), 0x2000); },
       "entry point RVA 0x2000 is not inside an executable section"},
      {"file cut inside the section data", [](CraftedPe &pe) { pe.Bytes.resize(0x500); },
       "truncated: section 1 '.data'"},
  };
  for (const RefusalCase &c : cases) {
    Platform plat;
    CraftedPe pe = loader_test::CraftHostPe();
    c.Break(pe);
    const size_t handles_before = plat.Boot().Handles().size();
    LoadedPeImage image;
    std::string error;
    EXPECT_FALSE(LoadPeImage(plat, pe.Bytes, nullptr, &image, &error)) << c.Name;
    EXPECT_NE(error.find(c.Message), std::string::npos)
        << c.Name << ": expected \"" << c.Message << "\" in \"" << error << "\"";
    EXPECT_EQ(plat.Boot().Handles().size(), handles_before) << c.Name << ": no handle left behind";
    EXPECT_EQ(image.Base, nullptr) << c.Name;
  }
}

TEST(PeLoader, EveryTruncationIsRefusedAsTruncated) {
  const CraftedPe pe = loader_test::CraftHostPe();
  Platform plat;
  for (size_t length = 0; length < pe.CopiedEnd; ++length) {
    std::vector<uint8_t> cut(pe.Bytes.begin(), pe.Bytes.begin() + length);
    LoadedPeImage image;
    std::string error;
    ASSERT_FALSE(LoadPeImage(plat, cut, nullptr, &image, &error)) << length;
    ASSERT_NE(error.find("truncated"), std::string::npos) << length << ": " << error;
  }
}

TEST(PeLoader, ReadFileBytesNamesTheMissingFile) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(platform::ReadFileBytes("/nonexistent/Probe.efi", &bytes, &error));
  EXPECT_NE(error.find("/nonexistent/Probe.efi"), std::string::npos) << error;
}

}  // namespace
