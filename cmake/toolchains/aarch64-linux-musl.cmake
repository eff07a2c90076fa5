# Linux arm64 against musl, as a static PIE (Debian, after
# `dpkg --add-architecture arm64`: g++-aarch64-linux-gnu, musl-dev:arm64,
# libc++-dev, lld; qemu-user runs the binaries here).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QDV_MUSL_TRIPLE aarch64-linux-musl)
set(QDV_MUSL_DEFAULT_CXX aarch64-linux-gnu-g++)
set(QDV_MUSL_PACKAGES g++-aarch64-linux-gnu musl-dev:arm64)

# An explicit launcher, not binfmt: Debian registers qemu with the O flag,
# which hands a guest started with fd 0 closed its own executable as fd 0.
find_program(QDV_QEMU_AARCH64 qemu-aarch64 NO_CACHE)
if(QDV_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QDV_QEMU_AARCH64}")
else()
    set(QDV_EMULATOR_MISSING qemu-user)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../QdvMusl.cmake")
