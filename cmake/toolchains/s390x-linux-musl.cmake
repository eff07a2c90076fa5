# Linux s390x (IBM Z, big-endian) against musl, as a static PIE; qemu-s390x
# runs the binaries.
set(QDV_TARGET musl-s390x)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
