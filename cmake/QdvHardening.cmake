# qdv_harden(<target>)
#
# With QDV_HARDENED on, gives <target> the hardening flags that fit the
# target (QdvTarget.cmake) and checks that the toolchain takes each one: a
# flag the hardened build needs and the toolchain lacks is a configure error.
# Sets, in the caller's scope, what the image check then holds the binary to:
# QDV_FULL_RELRO, whether it is promised full RELRO; QDV_FORTIFIED, whether
# glibc's checking functions replace the ones it calls; and
# QDV_HARDENING_COMPILE_FLAGS, the flags every compile of it must have.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CMakePushCheckState)

# The flags that fit the target: sets, in the caller's scope, <compile_out>
# and <link_out> to them and <full_relro_out> to whether they give full RELRO.
function(qdv_hardening_flags compile_out link_out full_relro_out)
    set(compile_flags)
    set(link_flags)
    set(full_relro OFF)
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
        # No -fcf-protection on x86-64, nor BTI on arm64: neither musl's nor
        # glibc's static objects (nor libgcc's) carry the IBT/SHSTK or BTI
        # property, so the linker drops it from the program and no kernel or
        # loader ever enforces it (forcing the BTI mark gives SIGILL).
        # Pointer authentication needs no mark: a processor that has it
        # checks every return address signed, others run the hints as NOPs.
        if(QDV_TARGET_POINTER_AUTHENTICATION)
            list(APPEND compile_flags -mbranch-protection=pac-ret)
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
                set(full_relro ON)
            endif()
        endif()
    endif()
    set(${compile_out} "${compile_flags}" PARENT_SCOPE)
    set(${link_out} "${link_flags}" PARENT_SCOPE)
    set(${full_relro_out} ${full_relro} PARENT_SCOPE)
endfunction()

# qdv_flags_not_taken(<out> COMPILE <flag>... LINK <flag>...): sets, in the
# caller's scope, <out> to the flags that the toolchain does not take.
function(qdv_flags_not_taken out)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMPILE;LINK")
    set(missing)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_QUIET ON)
    foreach(flag IN LISTS arg_COMPILE)
        string(MAKE_C_IDENTIFIER "QDV_CXX_FLAG${flag}" result)
        check_cxx_compiler_flag(${flag} ${result})
        if(NOT ${result})
            list(APPEND missing ${flag})
        endif()
    endforeach()
    foreach(flag IN LISTS arg_LINK)
        string(MAKE_C_IDENTIFIER "QDV_LINKER_FLAG${flag}" result)
        check_linker_flag(CXX ${flag} ${result})
        if(NOT ${result})
            list(APPEND missing ${flag})
        endif()
    endforeach()
    cmake_pop_check_state()
    set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# Fortification needs glibc's checking functions (musl has none, and
# MinGW-w64 checks only the sprintf family, which qdv does not call) and
# the optimiser. The check compiles with the build's own flags for its
# build type, so that it fails where the build's compile would ignore it.
# Sets, in the caller's scope, <flags_out> to the flags that fortify,
# <missing_out> to what the toolchain does not take, if anything, and
# <fortified_out> to whether the calls are replaced.
function(qdv_fortification flags_out missing_out fortified_out)
    if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
        message(FATAL_ERROR "QDV_HARDENED needs an optimised CMAKE_BUILD_TYPE for "
                            "_FORTIFY_SOURCE, not '${CMAKE_BUILD_TYPE}'")
    endif()
    set(fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_QUIET ON)
    list(JOIN fortify " " CMAKE_REQUIRED_FLAGS)
    set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
    string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
    string(MD5 flags_hash "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
    check_cxx_source_compiles(
        "#include <cstdio>
        #if !defined __USE_FORTIFY_LEVEL || __USE_FORTIFY_LEVEL < 3
        #error _FORTIFY_SOURCE=3 takes no effect
        #endif
        int main() { return 0; }"
        QDV_HAVE_FORTIFY_${flags_hash})
    cmake_pop_check_state()
    set(missing)
    if(NOT QDV_HAVE_FORTIFY_${flags_hash})
        set(missing "-D_FORTIFY_SOURCE=3 (with ${CMAKE_CXX_FLAGS_${build_type}})")
    endif()
    # glibc checks printf's arguments in C++ through GCC's __va_arg_pack,
    # which Clang lacks: there the call stays printf.
    set(fortified OFF)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set(fortified ON)
    endif()
    set(${flags_out} "${fortify}" PARENT_SCOPE)
    set(${missing_out} "${missing}" PARENT_SCOPE)
    set(${fortified_out} ${fortified} PARENT_SCOPE)
endfunction()

function(qdv_harden target)
    set(QDV_FULL_RELRO OFF PARENT_SCOPE)
    set(QDV_FORTIFIED OFF PARENT_SCOPE)
    set(QDV_HARDENING_COMPILE_FLAGS "" PARENT_SCOPE)
    if(NOT QDV_HARDENED)
        return()
    endif()

    qdv_hardening_flags(compile_flags link_flags full_relro)
    qdv_flags_not_taken(missing COMPILE ${compile_flags} LINK ${link_flags})
    set(fortified OFF)
    if(QDV_C_LIBRARY STREQUAL "glibc")
        qdv_fortification(fortify fortify_missing fortified)
        list(APPEND missing ${fortify_missing})
        list(APPEND compile_flags ${fortify})
    endif()
    if(missing)
        list(JOIN missing " " missing)
        message(FATAL_ERROR "QDV_HARDENED is on, but the toolchain does not take: ${missing}")
    endif()
    set(QDV_FULL_RELRO ${full_relro} PARENT_SCOPE)
    set(QDV_FORTIFIED ${fortified} PARENT_SCOPE)
    # Not for the resource compiler, which takes none of them.
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${compile_flags}>")
    set(QDV_HARDENING_COMPILE_FLAGS "${compile_flags}" PARENT_SCOPE)
    target_link_options(${target} PRIVATE ${link_flags})
endfunction()
