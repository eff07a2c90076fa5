# Linux arm64 against musl, as a static PIE; qemu-aarch64 runs the binaries.
set(QDV_TARGET musl-arm64)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
