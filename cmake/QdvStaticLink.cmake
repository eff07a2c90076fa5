# qdv_link_statically(<target>)
#
# With QDV_STATIC on, links <target> so that it loads no shared library of the
# toolchain: a static PIE with ELF toolchains (so ASLR is kept), -static with
# MinGW. MSVC's runtime is chosen by CMAKE_MSVC_RUNTIME_LIBRARY instead. When
# the static PIE cannot be linked, QDV_STATIC_REQUIRED makes that a configure
# error; otherwise qdv is linked dynamically, with a warning.
# Sets QDV_STATIC_PIE in the caller's scope: whether <target> is a static PIE.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

function(qdv_link_statically target)
    set(QDV_STATIC_PIE OFF PARENT_SCOPE)
    if(NOT QDV_STATIC OR MSVC)
        return()
    endif()

    if(MINGW)
        target_link_options(${target} PRIVATE -static)
        return()
    endif()

    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("#include <cstdio>\nint main() { return std::puts(\"\"); }"
                              QDV_HAVE_STATIC_PIE)
    cmake_pop_check_state()

    if(QDV_HAVE_STATIC_PIE)
        # Not POSITION_INDEPENDENT_CODE: it would add -pie at link time, and
        # -pie after -static-pie yields a dynamic executable again.
        target_compile_options(${target} PRIVATE -fPIE)
        target_link_options(${target} PRIVATE -static-pie)
        set(QDV_STATIC_PIE ON PARENT_SCOPE)
    elseif(QDV_STATIC_REQUIRED)
        message(FATAL_ERROR "The toolchain cannot link a static PIE, and QDV_STATIC_REQUIRED is ON. "
                            "Set QDV_STATIC=OFF to link qdv dynamically.")
    else()
        message(WARNING "The toolchain cannot link a static PIE: qdv is linked dynamically. "
                        "Set QDV_STATIC=OFF to silence this warning.")
    endif()
endfunction()
