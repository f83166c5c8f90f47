# add_efi_image(NAME <image> ARCH <x64|ia32> SOURCES <files...>
#               [SUBSYSTEM <lld-link subsystem>] [OUTPUT_DIRECTORY <dir>])
# Builds <image>.efi into ${EFI_IMAGE_DIR}: a freestanding PE32 (ia32) or PE32+
# (x64) EFI boot-service driver with base relocations and no imports.
# SUBSYSTEM (default efi_boot_service_driver) lets test tools be built as EFI
# applications; such images belong in their own OUTPUT_DIRECTORY, since only
# the images in ${EFI_IMAGE_DIR} are listed in EFI_IMAGES for the image checks.
find_program(LLD_LINK lld-link REQUIRED)
set(EFI_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
file(MAKE_DIRECTORY ${EFI_IMAGE_DIR})

set(EFI_COMMON_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-stack-protector -mno-stack-arg-probe -mgeneral-regs-only
  -fshort-wchar -ffunction-sections -fdata-sections
  -Os -g0 -Wall -Wextra -Werror=return-type)

function(add_efi_image)
  cmake_parse_arguments(E "" "NAME;ARCH;SUBSYSTEM;OUTPUT_DIRECTORY" "SOURCES;DEFINES" ${ARGN})
  if(NOT E_SUBSYSTEM)
    set(E_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(NOT E_OUTPUT_DIRECTORY)
    set(E_OUTPUT_DIRECTORY ${EFI_IMAGE_DIR})
  endif()
  file(MAKE_DIRECTORY ${E_OUTPUT_DIRECTORY})
  if(E_ARCH STREQUAL "x64")
    set(triple x86_64-pc-win32-coff)
    set(arch_flags -mno-red-zone)
    set(machine x64)
  elseif(E_ARCH STREQUAL "ia32")
    set(triple i686-pc-win32-coff)
    set(arch_flags)
    set(machine x86)
  else()
    message(FATAL_ERROR "add_efi_image: ARCH must be x64 or ia32")
  endif()
  set(objs ${E_NAME}_objects)
  add_library(${objs} OBJECT ${E_SOURCES})
  # Host build-type flags (-g, -O) do not apply to the images.
  set_target_properties(${objs} PROPERTIES COMPILE_OPTIONS "" POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${objs} PRIVATE --target=${triple} ${EFI_COMMON_FLAGS} ${arch_flags})
  target_compile_definitions(${objs} PRIVATE EFI_IMAGE_BUILD=1 ${E_DEFINES})
  target_include_directories(${objs} PRIVATE ${CMAKE_SOURCE_DIR})
  set(out ${E_OUTPUT_DIRECTORY}/${E_NAME}.efi)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${LLD_LINK} /nologo /machine:${machine} /subsystem:${E_SUBSYSTEM}
            /entry:DriverEntry /nodefaultlib /opt:ref /opt:icf /merge:.rdata=.data
            /out:${out} "$<TARGET_OBJECTS:${objs}>"
    DEPENDS ${objs} "$<TARGET_OBJECTS:${objs}>"
    COMMAND_EXPAND_LISTS
    COMMENT "Linking EFI image ${E_NAME}.efi")
  add_custom_target(${E_NAME} ALL DEPENDS ${out})
  if(E_OUTPUT_DIRECTORY STREQUAL EFI_IMAGE_DIR)
    set_property(GLOBAL APPEND PROPERTY EFI_IMAGES ${out})
  endif()
endfunction()
