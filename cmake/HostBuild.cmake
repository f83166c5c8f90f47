# Host builds: every library and test exists in a 64-bit and a 32-bit (-m32)
# flavour, named <name>_64 and <name>_32.
set(HOST_WIDTHS 64 32)
set(GTEST_ROOT /usr/src/googletest CACHE PATH "Debian googletest sources")

function(host_width_flags target width)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra -fno-strict-aliasing)
  if(width STREQUAL "32")
    # Loaded IA-32 images call back into host code on 4-byte aligned stacks.
    target_compile_options(${target} PUBLIC -m32 -mstackrealign)
    target_link_options(${target} PUBLIC -m32)
  else()
    target_compile_options(${target} PUBLIC -m64)
    target_link_options(${target} PUBLIC -m64)
    if(SANITIZE)
      target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
      target_link_options(${target} PUBLIC -fsanitize=address,undefined)
    endif()
    if(COVERAGE)
      target_compile_options(${target} PUBLIC -fprofile-instr-generate -fcoverage-mapping)
      target_link_options(${target} PUBLIC -fprofile-instr-generate)
    endif()
  endif()
endfunction()

foreach(width ${HOST_WIDTHS})
  add_library(gtest_${width} STATIC
    ${GTEST_ROOT}/googletest/src/gtest-all.cc
    ${GTEST_ROOT}/googlemock/src/gmock-all.cc)
  target_include_directories(gtest_${width} SYSTEM PUBLIC
    ${GTEST_ROOT}/googletest/include ${GTEST_ROOT}/googlemock/include)
  target_include_directories(gtest_${width} PRIVATE
    ${GTEST_ROOT}/googletest ${GTEST_ROOT}/googlemock)
  host_width_flags(gtest_${width} ${width})
  find_package(Threads REQUIRED)
  target_link_libraries(gtest_${width} PUBLIC Threads::Threads)
  add_library(gtest_main_${width} STATIC ${GTEST_ROOT}/googletest/src/gtest_main.cc)
  target_link_libraries(gtest_main_${width} PUBLIC gtest_${width})
  host_width_flags(gtest_main_${width} ${width})
endforeach()

# Appends _<width> to every entry of a list of our own host libraries.
function(host_libs_for out width)
  set(result)
  foreach(lib ${ARGN})
    if(TARGET ${lib}_${width})
      list(APPEND result ${lib}_${width})
    else()
      list(APPEND result ${lib})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# add_host_library(NAME <name> SOURCES <...> [LIBS <our libs>] [DEFINES <...>])
function(add_host_library)
  cmake_parse_arguments(H "" "NAME" "SOURCES;LIBS;DEFINES" ${ARGN})
  foreach(width ${HOST_WIDTHS})
    add_library(${H_NAME}_${width} STATIC ${H_SOURCES})
    host_width_flags(${H_NAME}_${width} ${width})
    host_libs_for(libs ${width} ${H_LIBS})
    target_link_libraries(${H_NAME}_${width} PUBLIC ${libs})
    target_compile_definitions(${H_NAME}_${width} PUBLIC ${H_DEFINES})
  endforeach()
endfunction()

# add_host_executable(NAME <name> SOURCES <...> [LIBS <...>] [WIDTHS 64 32])
function(add_host_executable)
  cmake_parse_arguments(H "" "NAME" "SOURCES;LIBS;DEFINES;WIDTHS" ${ARGN})
  if(NOT H_WIDTHS)
    set(H_WIDTHS ${HOST_WIDTHS})
  endif()
  foreach(width ${H_WIDTHS})
    add_executable(${H_NAME}_${width} ${H_SOURCES})
    host_width_flags(${H_NAME}_${width} ${width})
    host_libs_for(libs ${width} ${H_LIBS})
    target_link_libraries(${H_NAME}_${width} PRIVATE ${libs})
    target_compile_definitions(${H_NAME}_${width} PRIVATE ${H_DEFINES}
      EFI_IMAGE_DIR="${EFI_IMAGE_DIR}" SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      BINARY_DIR="${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()

# add_test_area(<dir>): adds a directory of tests whose every test, whatever
# registers it, carries the directory's name as a CTest label (`ctest -L smbios`).
function(add_test_area area)
  add_subdirectory(${area})
  set_property(DIRECTORY ${area} APPEND PROPERTY LABELS ${area})
endfunction()

# add_host_test(NAME <name> SOURCES <...> [LIBS <...>] [IMAGES <efi targets>])
# One GoogleTest executable per width, each registered with CTest and labelled
# with its width (`ctest -L 32`) besides its area.
function(add_host_test)
  cmake_parse_arguments(H "" "NAME" "SOURCES;LIBS;DEFINES;IMAGES;WIDTHS" ${ARGN})
  if(NOT H_WIDTHS)
    set(H_WIDTHS ${HOST_WIDTHS})
  endif()
  add_host_executable(NAME ${H_NAME} SOURCES ${H_SOURCES} LIBS ${H_LIBS} gtest_main
                      DEFINES ${H_DEFINES} WIDTHS ${H_WIDTHS})
  foreach(width ${H_WIDTHS})
    if(H_IMAGES)
      add_dependencies(${H_NAME}_${width} ${H_IMAGES})
    endif()
    add_test(NAME ${H_NAME}_${width} COMMAND ${H_NAME}_${width} --gtest_brief=1)
    set_tests_properties(${H_NAME}_${width} PROPERTIES LABELS ${width})
  endforeach()
endfunction()

# add_driver_host_library(NAME <name> SOURCES <...> MODULE <module.cc> [LIBS <...>])
# A deliverable's host library. Only the runtime's entry frame refers to the
# module's hooks, and it comes later on the link line than the library, so the
# module file is compiled into every program that links the library instead of
# being archived (one module per program, as one module per image).
function(add_driver_host_library)
  cmake_parse_arguments(H "" "NAME;MODULE" "SOURCES;LIBS" ${ARGN})
  add_host_library(NAME ${H_NAME} SOURCES ${H_SOURCES} LIBS ${H_LIBS})
  foreach(width ${HOST_WIDTHS})
    target_sources(${H_NAME}_${width} INTERFACE ${H_MODULE})
  endforeach()
endfunction()
