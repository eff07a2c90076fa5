# Linux armhf (ARMv7, hard float) against musl, as a static PIE; qemu-arm
# runs the binaries.
set(QDV_TARGET musl-armhf)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
