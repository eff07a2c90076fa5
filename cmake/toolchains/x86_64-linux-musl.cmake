# Linux x86-64 against musl, as a static PIE (Debian: musl-dev, libc++-dev,
# lld).
# The host runs the binaries, so there is no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QDV_MUSL_TRIPLE x86_64-linux-musl)
set(QDV_MUSL_DEFAULT_CXX g++)
set(QDV_MUSL_PACKAGES musl-dev)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
