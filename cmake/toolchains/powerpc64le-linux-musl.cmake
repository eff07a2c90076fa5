# Linux ppc64el (POWER8 and later, little-endian) against musl, as a static
# PIE; qemu-ppc64le runs the binaries.
set(QDV_TARGET musl-ppc64el)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
