# What the build is for, in the terms the packages use: QDV_TARGET_PROCESSOR
# (x86_64, aarch64), QDV_C_LIBRARY (musl, glibc, mingw-w64 or msvc),
# QDV_TARGET_NAME (x86_64-linux-musl, x86_64-linux-gnu, x86_64-windows: the
# suffix of the archives) and QDV_DEB_ARCHITECTURE (amd64, arm64). All follow
# the toolchain, never the build host.
include_guard(GLOBAL)
include(CheckCXXSymbolExists)

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
if(processor MATCHES "^(x86_64|amd64)$")
    set(QDV_TARGET_PROCESSOR x86_64)
    set(QDV_DEB_ARCHITECTURE amd64)
elseif(processor MATCHES "^(aarch64|arm64)$")
    set(QDV_TARGET_PROCESSOR aarch64)
    set(QDV_DEB_ARCHITECTURE arm64)
else()
    set(QDV_TARGET_PROCESSOR "${processor}")
    set(QDV_DEB_ARCHITECTURE "${processor}")
endif()

if(MINGW)
    set(QDV_C_LIBRARY mingw-w64)
elseif(MSVC)
    set(QDV_C_LIBRARY msvc)
elseif(NOT QDV_C_LIBRARY) # the musl toolchains set it
    check_cxx_symbol_exists(__GLIBC__ cstdio QDV_HAVE_GLIBC)
    if(QDV_HAVE_GLIBC)
        set(QDV_C_LIBRARY glibc)
    endif()
endif()

if(WIN32)
    set(QDV_TARGET_NAME ${QDV_TARGET_PROCESSOR}-windows)
elseif(QDV_C_LIBRARY STREQUAL "glibc")
    set(QDV_TARGET_NAME ${QDV_TARGET_PROCESSOR}-linux-gnu)
elseif(QDV_C_LIBRARY STREQUAL "musl")
    set(QDV_TARGET_NAME ${QDV_TARGET_PROCESSOR}-linux-musl)
else()
    string(TOLOWER "${QDV_TARGET_PROCESSOR}-${CMAKE_SYSTEM_NAME}" QDV_TARGET_NAME)
endif()
