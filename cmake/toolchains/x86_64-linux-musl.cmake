# Linux x86-64 against musl, as a static PIE: the host runs the binaries.
set(QDV_TARGET musl)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
