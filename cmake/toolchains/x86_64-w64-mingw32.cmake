# 64-bit Windows with MinGW-w64; Wine runs the binaries here. Its facts are
# the entry "windows" of cmake/targets.json.
include("${CMAKE_CURRENT_LIST_DIR}/../QdvForeignFlags.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../QdvTargets.cmake")
if(QDV_TARGET AND NOT QDV_TARGET STREQUAL "windows")
    message(FATAL_ERROR "QDV_TARGET is '${QDV_TARGET}', but this toolchain file builds the "
                        "entry 'windows' of cmake/targets.json alone")
endif()
qdv_target_facts(windows)
set(QDV_TARGET windows)
set(CMAKE_SYSTEM_NAME ${QDV_TARGET_SYSTEM})
set(CMAKE_SYSTEM_PROCESSOR ${QDV_TARGET_PROCESSOR})

set(triple ${QDV_TARGET_MULTIARCH})
find_program(QDV_MINGW_CXX ${QDV_TARGET_COMPILER} NO_CACHE)
find_program(QDV_MINGW_WINDRES ${triple}-windres NO_CACHE)
if(QDV_MINGW_CXX AND QDV_MINGW_WINDRES)
    set(CMAKE_CXX_COMPILER "${QDV_MINGW_CXX}")
    set(CMAKE_RC_COMPILER "${QDV_MINGW_WINDRES}")
else()
    set(QDV_TOOLCHAIN_MISSING ${QDV_TARGET_PACKAGES})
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
find_program(QDV_WINE64 ${QDV_TARGET_EMULATOR} PATHS /usr/lib/wine NO_CACHE)
if(QDV_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QDV_WINE64}")
else()
    set(QDV_EMULATOR_MISSING ${QDV_TARGET_EMULATOR_PACKAGE})
endif()
