# Linux mips64el (64-bit MIPS release 2, little-endian, n64) against musl, as
# a static PIE; qemu-mips64el runs the binaries.
set(QDV_TARGET musl-mips64el)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
