# Linux mipsel (32-bit MIPS release 2, little-endian, o32) against musl, as a
# static PIE; qemu-mipsel runs the binaries.
set(QDV_TARGET musl-mipsel)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
