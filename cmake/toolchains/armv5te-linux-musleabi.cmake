# Linux armel (32-bit ARM, ARMv5TE and later, soft float) against musl, as a
# static PIE; qemu-arm runs the binaries.
set(QDV_TARGET musl-armel)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
