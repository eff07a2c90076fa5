# 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix); Wine
# (Debian: wine64) runs the binaries here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
find_program(QDV_MINGW_CXX ${triple}-g++ NO_CACHE)
find_program(QDV_MINGW_WINDRES ${triple}-windres NO_CACHE)
if(QDV_MINGW_CXX AND QDV_MINGW_WINDRES)
    set(CMAKE_CXX_COMPILER "${QDV_MINGW_CXX}")
    set(CMAKE_RC_COMPILER "${QDV_MINGW_WINDRES}")
else()
    set(QDV_TOOLCHAIN_MISSING g++-mingw-w64-x86-64-posix)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows Vista's subsystem, the oldest whose loader applies high-entropy
# ASLR; and no time stamp, so that two links of one source are identical.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0 \
-Wl,--major-os-version,6 -Wl,--minor-os-version,0 -Wl,--no-insert-timestamp")

# Debian keeps wine64 off PATH.
find_program(QDV_WINE64 wine64 PATHS /usr/lib/wine NO_CACHE)
if(QDV_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QDV_WINE64}")
else()
    set(QDV_EMULATOR_MISSING wine64)
endif()
