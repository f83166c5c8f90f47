# Install step: writes SHA256SUMS (sha256sum's own format) for the .efi images
# in ${SHA256SUMS_DIR} under the install prefix, in name order.
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${SHA256SUMS_DIR}")
file(GLOB images RELATIVE "${dir}" "${dir}/*.efi")
list(SORT images)
set(sums "")
foreach(image ${images})
  file(SHA256 "${dir}/${image}" hash)
  string(APPEND sums "${hash}  ${image}\n")
endforeach()
message(STATUS "Writing: ${dir}/SHA256SUMS")
file(WRITE "${dir}/SHA256SUMS" "${sums}")
