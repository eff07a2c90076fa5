# qdv_harden(<target>)
#
# With QDV_HARDENED on, gives <target> the hardening flags that fit the
# target (QdvTarget.cmake) and checks that the toolchain takes each one: a
# flag the hardened build needs and the toolchain lacks is a configure error.
# Sets QDV_FULL_RELRO in the caller's scope: whether the binary is promised
# full RELRO, which the image check then holds it to.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CMakePushCheckState)

function(qdv_harden target)
    set(QDV_FULL_RELRO OFF PARENT_SCOPE)
    if(NOT QDV_HARDENED)
        return()
    endif()

    set(compile_flags)
    set(link_flags)
    if(MSVC)
        list(APPEND compile_flags /sdl /guard:cf)
        list(APPEND link_flags /guard:cf /DYNAMICBASE /HIGHENTROPYVA /NXCOMPAT /CETCOMPAT)
    else()
        list(APPEND compile_flags -fstack-clash-protection)
        # MinGW-w64's libssp seeds the canary through ADVAPI32, which doubles
        # the DLLs a start loads; no function here has a buffer to guard.
        if(NOT MINGW)
            list(APPEND compile_flags -fstack-protector-strong)
        endif()
        if(QDV_TARGET_PROCESSOR STREQUAL "x86_64")
            list(APPEND compile_flags -fcf-protection=full)
        elseif(QDV_TARGET_PROCESSOR STREQUAL "aarch64")
            # BTI stays unmarked all the same: musl's and libgcc's objects carry
            # no property note, so the linker drops it (forcing it gives SIGILL).
            list(APPEND compile_flags -mbranch-protection=standard)
        endif()
        if(MINGW)
            list(APPEND link_flags -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
        else()
            list(APPEND link_flags -Wl,-z,noexecstack)
            if(QDV_C_LIBRARY STREQUAL "musl")
                # musl's static start-up never makes the RELRO pages read-only:
                # the header would cost page faults and protect nothing.
                list(APPEND link_flags -Wl,-z,norelro)
            else()
                list(APPEND link_flags -Wl,-z,relro -Wl,-z,now)
                set(QDV_FULL_RELRO ON PARENT_SCOPE)
            endif()
        endif()
    endif()

    set(missing)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_QUIET ON)
    foreach(flag IN LISTS compile_flags)
        string(MAKE_C_IDENTIFIER "QDV_CXX_FLAG${flag}" result)
        check_cxx_compiler_flag(${flag} ${result})
        if(NOT ${result})
            list(APPEND missing ${flag})
        endif()
    endforeach()
    foreach(flag IN LISTS link_flags)
        string(MAKE_C_IDENTIFIER "QDV_LINKER_FLAG${flag}" result)
        check_linker_flag(CXX ${flag} ${result})
        if(NOT ${result})
            list(APPEND missing ${flag})
        endif()
    endforeach()

    # Fortification needs a C library with checking functions (musl has none)
    # and the optimiser; where it applies, it must take effect.
    if(NOT MSVC AND NOT QDV_C_LIBRARY STREQUAL "musl")
        if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
            message(FATAL_ERROR "QDV_HARDENED needs an optimised CMAKE_BUILD_TYPE for "
                                "_FORTIFY_SOURCE, not '${CMAKE_BUILD_TYPE}'")
        endif()
        set(fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
        list(JOIN fortify " " CMAKE_REQUIRED_FLAGS)
        string(APPEND CMAKE_REQUIRED_FLAGS " -O2")
        check_cxx_source_compiles(
            "#include <cstdio>
            #if !(defined __USE_FORTIFY_LEVEL || defined __MINGW_FORTIFY_LEVEL)
            #error the C library ignores _FORTIFY_SOURCE
            #endif
            int main() { return 0; }"
            QDV_HAVE_FORTIFY)
        if(NOT QDV_HAVE_FORTIFY)
            list(APPEND missing -D_FORTIFY_SOURCE=3)
        endif()
        list(APPEND compile_flags ${fortify})
    endif()
    cmake_pop_check_state()

    if(missing)
        list(JOIN missing " " missing)
        message(FATAL_ERROR "QDV_HARDENED is on, but the toolchain does not take: ${missing}")
    endif()
    # Not for the resource compiler, which takes none of them.
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${compile_flags}>")
    target_link_options(${target} PRIVATE ${link_flags})
endfunction()
