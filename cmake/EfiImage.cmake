# add_efi_image(NAME <image> ARCH <x64|ia32|aa64|arm> SOURCES <files...>
#               [HOT_SOURCES <files...>] [SUBSYSTEM <lld-link subsystem>]
#               [OUTPUT_DIRECTORY <dir>] [ORDER <list>])
# Builds <image>.efi into ${EFI_IMAGE_DIR}: a freestanding PE32 (ia32, arm) or
# PE32+ (x64, aa64) EFI boot-service driver with no imports, relocatable to
# any address, linked with the runtime library of its architecture (built
# once per architecture).
# SOURCES are cold code, optimised for size alone (-Oz); HOT_SOURCES hold the
# paths that run on every protocol call and keep -Os, since -Oz gives them
# about 60% more instructions. SUBSYSTEM (default efi_boot_service_driver) lets
# test tools be built as EFI applications; such images belong in their own
# OUTPUT_DIRECTORY, since only the images in ${EFI_IMAGE_DIR} are listed in
# EFI_IMAGES for the image checks. ORDER names a list of the image's
# functions in the order they are to lie in the code (see link_order.py):
# the order decides how well the firmware volume's LZMA compresses the image,
# and nothing else, since every call and branch is PC-relative.
#
# Size: the whole image is one link-time optimisation unit (so hot helpers are
# inlined where they are used and a module's constant settings, such as
# UnloadEnabled, fold away the code they switch off), unreferenced and
# identical functions are dropped and folded (/opt:ref, /opt:icf), and
# sections are aligned to 32 bytes in the file and in memory instead of 512 and
# 4096. The compiler-support functions (memcpy, memset...) stay outside the
# optimisation unit: calls to them are only created during code generation,
# so inside it they would all have to be kept, while as an ordinary object the
# linker keeps only those some code calls. lld-link wants /driver beside
# /align and warns without it; alone (without :wdm or :uponly) it changes no
# byte of these images, so the link passes it. Sections keep their own
# permissions: read-only data stays apart from both code and writable data.
# /timestamp:0 stamps TimeDateStamp with 0 instead of the link time, so two
# builds of one commit give byte-identical images (/Brepro would do the same
# with a hash of the contents, at the cost of a debug directory entry that
# says so, 28 bytes no loader reads). After
# the link, drop_dos_stub.py takes out the linker's DOS stub, which firmware
# never runs: the PE headers follow the DOS header directly and the file is
# one file-alignment unit shorter (the sections keep their addresses).
find_program(LLD_LINK lld-link REQUIRED)
find_program(EFI_IMAGE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(EFI_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
file(MAKE_DIRECTORY ${EFI_IMAGE_DIR})

set(EFI_COMMON_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-stack-protector -mno-stack-arg-probe
  -fshort-wchar -ffunction-sections -fdata-sections
  -g0 -Wall -Wextra -Werror=return-type)
set(EFI_HOT_FLAGS -Os -flto)
set(EFI_SECTION_ALIGNMENT 32)
# -Oz code inlines almost nothing (LLVM's threshold is 5), so a start-up flow
# pays a call sequence for every small helper. Cold files are compiled with
# this threshold instead, and images that are cold throughout also link with
# it: 25 measured smallest for Gazetteer and Jotter (15 to 45 tried). Images
# with HOT_SOURCES link with LLVM's default, under which their per-call costs
# are measured.
set(EFI_COLD_INLINE_THRESHOLD 25)
set(EFI_COLD_FLAGS -Oz -flto "SHELL:-mllvm -inline-threshold=${EFI_COLD_INLINE_THRESHOLD}")

# The runtime files on Tallyman's per-call paths (loads, copies, GUID
# compares, callback lists); the rest of the runtime runs at start-up only.
set(EFI_RUNTIME_HOT_SOURCES
  ${CMAKE_SOURCE_DIR}/runtime/unaligned.cc
  ${CMAKE_SOURCE_DIR}/runtime/memory.cc
  ${CMAKE_SOURCE_DIR}/runtime/guid.cc
  ${CMAKE_SOURCE_DIR}/runtime/list.cc)
# Outside the optimisation unit: the compiler-support functions (with the
# division they use), and the default ModuleFileGuid, a weak definition,
# which the COFF link of an optimisation unit takes for a duplicate of the
# module's. The own-section reader that names it is inside the unit, so that
# a module's constant section type folds its fallback away.
set(EFI_OUTSIDE_LTO_SOURCES
  ${CMAKE_SOURCE_DIR}/runtime/compiler_support.cc
  ${CMAKE_SOURCE_DIR}/runtime/divide.cc
  ${CMAKE_SOURCE_DIR}/runtime/module_file_default.cc)

# Per architecture: the compiler's target, its own flags and the linker's
# machine. Every image uses the general registers only, since boot services
# give a driver no floating-point or vector state of its own:
# -mgeneral-regs-only on x86 and AArch64; on ARM, where clang's Windows
# target takes neither that flag nor a soft-float ABI, -mfpu=none removes
# VFP and NEON. UEFI on Arm calls with the standard AAPCS64 / AAPCS, which the
# Windows targets share for integer and pointer arguments.
# AArch64 and ARM keep the compiler's unaligned loads (no -mstrict-align,
# which costs TallymanAa64 a fifth more code): boot services run with the MMU
# on, RAM mapped as normal memory and alignment checks off, and every
# multi-byte load of the drivers goes through the byte-wise helpers, which
# the compiler merges into one unaligned load there.
# ARM: -mno-movt keeps absolute addresses in literal words, relocated as
# HIGHLOW, since loaders refuse the Thumb MOVW/MOVT relocation pair; the
# ARMv7-A baseline has no divide instruction, so divisions call the
# run-time helpers in compiler_support.cc.
function(efi_arch_settings arch)
  if(arch STREQUAL "x64")
    set(EFI_TRIPLE x86_64-pc-win32-coff PARENT_SCOPE)
    set(EFI_ARCH_FLAGS -mno-red-zone -mgeneral-regs-only PARENT_SCOPE)
    set(EFI_MACHINE x64 PARENT_SCOPE)
  elseif(arch STREQUAL "ia32")
    set(EFI_TRIPLE i686-pc-win32-coff PARENT_SCOPE)
    set(EFI_ARCH_FLAGS -mgeneral-regs-only PARENT_SCOPE)
    set(EFI_MACHINE x86 PARENT_SCOPE)
  elseif(arch STREQUAL "aa64")
    set(EFI_TRIPLE aarch64-pc-windows-msvc PARENT_SCOPE)
    set(EFI_ARCH_FLAGS -mgeneral-regs-only PARENT_SCOPE)
    set(EFI_MACHINE arm64 PARENT_SCOPE)
  elseif(arch STREQUAL "arm")
    set(EFI_TRIPLE thumbv7-pc-windows-msvc PARENT_SCOPE)
    set(EFI_ARCH_FLAGS -mfpu=none -mno-movt PARENT_SCOPE)
    set(EFI_MACHINE arm PARENT_SCOPE)
  else()
    message(FATAL_ERROR "add_efi_image: ARCH must be x64, ia32, aa64 or arm")
  endif()
endfunction()

# efi_object_library(<target> <arch> <flags> <sources...>)
function(efi_object_library target arch flags)
  efi_arch_settings(${arch})
  add_library(${target} OBJECT ${ARGN})
  # Host build-type flags (-g, -O) do not apply to the images.
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "" POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE --target=${EFI_TRIPLE} ${EFI_COMMON_FLAGS}
                         ${EFI_ARCH_FLAGS} ${flags})
  target_compile_definitions(${target} PRIVATE EFI_IMAGE_BUILD=1)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# The runtime objects of one architecture, made on first use (the runtime's
# directory has named its sources by then). The runtime's per-call files are
# built twice: -Os for images with hot paths, -Oz for images cold throughout.
function(efi_runtime_objects arch hot out)
  if(NOT TARGET efi_runtime_${arch})
    set(cold_sources ${RUNTIME_IMAGE_SOURCES})
    list(REMOVE_ITEM cold_sources ${EFI_RUNTIME_HOT_SOURCES} ${EFI_OUTSIDE_LTO_SOURCES})
    efi_object_library(efi_runtime_${arch} ${arch} "${EFI_COLD_FLAGS}" ${cold_sources})
    efi_object_library(efi_runtime_hot_${arch} ${arch} "${EFI_HOT_FLAGS}" ${EFI_RUNTIME_HOT_SOURCES})
    efi_object_library(efi_runtime_hot_as_cold_${arch} ${arch} "${EFI_COLD_FLAGS}"
                       ${EFI_RUNTIME_HOT_SOURCES})
    efi_object_library(efi_runtime_plain_${arch} ${arch} -Oz ${EFI_OUTSIDE_LTO_SOURCES})
  endif()
  if(hot)
    set(per_call efi_runtime_hot_${arch})
  else()
    set(per_call efi_runtime_hot_as_cold_${arch})
  endif()
  set(${out} efi_runtime_${arch} ${per_call} efi_runtime_plain_${arch} PARENT_SCOPE)
endfunction()

function(add_efi_image)
  cmake_parse_arguments(E "" "NAME;ARCH;SUBSYSTEM;OUTPUT_DIRECTORY;ORDER" "SOURCES;HOT_SOURCES;DEFINES"
                        ${ARGN})
  if(NOT E_SUBSYSTEM)
    set(E_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(NOT E_OUTPUT_DIRECTORY)
    set(E_OUTPUT_DIRECTORY ${EFI_IMAGE_DIR})
  endif()
  file(MAKE_DIRECTORY ${E_OUTPUT_DIRECTORY})
  efi_arch_settings(${E_ARCH})
  if(E_HOT_SOURCES)
    set(hot TRUE)
  else()
    set(hot FALSE)
  endif()
  efi_runtime_objects(${E_ARCH} ${hot} runtime_libs)
  # The runtime comes from its own object libraries, whether or not a caller
  # still lists its sources.
  set(sources ${E_SOURCES})
  list(REMOVE_ITEM sources ${RUNTIME_IMAGE_SOURCES})
  list(REMOVE_ITEM sources ${E_HOT_SOURCES})
  set(libs ${E_NAME}_objects)
  efi_object_library(${E_NAME}_objects ${E_ARCH} "${EFI_COLD_FLAGS}" ${sources})
  target_compile_definitions(${E_NAME}_objects PRIVATE ${E_DEFINES})
  if(E_HOT_SOURCES)
    efi_object_library(${E_NAME}_hot_objects ${E_ARCH} "${EFI_HOT_FLAGS}" ${E_HOT_SOURCES})
    target_compile_definitions(${E_NAME}_hot_objects PRIVATE ${E_DEFINES})
    list(APPEND libs ${E_NAME}_hot_objects)
  endif()
  list(APPEND libs ${runtime_libs})
  set(objects)
  foreach(lib ${libs})
    list(APPEND objects "$<TARGET_OBJECTS:${lib}>")
  endforeach()
  set(link_flags /driver)
  if(NOT E_HOT_SOURCES)
    list(APPEND link_flags /mllvm:-inline-threshold=${EFI_COLD_INLINE_THRESHOLD})
  endif()
  set(out ${E_OUTPUT_DIRECTORY}/${E_NAME}.efi)
  # The link map (<image>.map beside the image) names each function's place,
  # for measurements that attribute costs to functions.
  set(map ${E_OUTPUT_DIRECTORY}/${E_NAME}.map)
  set(link ${LLD_LINK} /nologo /machine:${EFI_MACHINE} /subsystem:${E_SUBSYSTEM}
      /entry:DriverEntry /nodefaultlib /opt:ref /opt:icf /timestamp:0
      /align:${EFI_SECTION_ALIGNMENT} /filealign:${EFI_SECTION_ALIGNMENT} ${link_flags}
      /map:${map} /out:${out} ${objects})
  set(ordered_link)
  set(order_depends)
  set(order_file)
  if(E_ORDER)
    # The first link's map gives the functions' real names; the second
    # places them in the listed order.
    set(order_file ${E_OUTPUT_DIRECTORY}/${E_NAME}.order)
    set(ordered_link
        COMMAND ${EFI_IMAGE_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/link_order.py ${EFI_MACHINE} ${E_ORDER} ${map} ${order_file}
        COMMAND ${link} /order:@${order_file})
    set(order_depends ${E_ORDER} ${CMAKE_SOURCE_DIR}/cmake/link_order.py)
  endif()
  add_custom_command(
    OUTPUT ${out}
    BYPRODUCTS ${map} ${order_file}
    COMMAND ${link}
    ${ordered_link}
    COMMAND ${EFI_IMAGE_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/drop_dos_stub.py ${out}
    DEPENDS ${libs} ${objects} ${CMAKE_SOURCE_DIR}/cmake/drop_dos_stub.py ${order_depends}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking EFI image ${E_NAME}.efi")
  add_custom_target(${E_NAME} ALL DEPENDS ${out})
  if(E_OUTPUT_DIRECTORY STREQUAL EFI_IMAGE_DIR)
    set_property(GLOBAL APPEND PROPERTY EFI_IMAGES ${out})
  endif()
endfunction()
