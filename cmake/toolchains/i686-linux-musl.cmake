# Linux i386 against musl, as a static PIE; qemu-i386 runs the binaries, so
# the tests need no 32-bit support in the kernel.
set(QDV_TARGET musl-i386)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
