# qdv_query_toolchain(<toolchain file> [MISSING <var>] [EMULATOR <var>])
#
# Reads a toolchain file of cmake/toolchains/ in a scope of its own and sets
# MISSING to the Debian packages it lacks to build or to run what it builds
# here (empty when none) and EMULATOR to the command that runs its binaries
# on this host (empty where the host runs them itself).
#
# qdv_check_toolchain() fails configuring, before project() has started the
# compiler checks, when CMAKE_TOOLCHAIN_FILE lacks a package to build with:
# a failure inside project() is followed by errors that point elsewhere.
include_guard(GLOBAL)

function(qdv_query_toolchain file)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "MISSING;EMULATOR" "")
    set(QDV_TOOLCHAIN_MISSING)
    set(QDV_EMULATOR_MISSING)
    set(CMAKE_CROSSCOMPILING_EMULATOR)
    include("${file}")
    set(missing ${QDV_TOOLCHAIN_MISSING} ${QDV_EMULATOR_MISSING})
    list(JOIN missing " " missing)
    if(arg_MISSING)
        set(${arg_MISSING} "${missing}" PARENT_SCOPE)
    endif()
    if(arg_EMULATOR)
        set(${arg_EMULATOR} "${CMAKE_CROSSCOMPILING_EMULATOR}" PARENT_SCOPE)
    endif()
endfunction()

function(qdv_check_toolchain)
    if(NOT CMAKE_TOOLCHAIN_FILE)
        return()
    endif()
    include("${CMAKE_TOOLCHAIN_FILE}")
    if(QDV_TOOLCHAIN_MISSING)
        get_filename_component(name "${CMAKE_TOOLCHAIN_FILE}" NAME_WE)
        set(install "sudo apt-get install ${QDV_TOOLCHAIN_MISSING}")
        # Packages of another architecture need it added to dpkg first.
        string(REGEX MATCHALL ":[a-z0-9]+" architectures "${QDV_TOOLCHAIN_MISSING}")
        list(REMOVE_DUPLICATES architectures)
        foreach(architecture IN LISTS architectures)
            string(SUBSTRING "${architecture}" 1 -1 architecture)
            string(PREPEND install "sudo dpkg --add-architecture ${architecture} && "
                                   "sudo apt-get update && ")
        endforeach()
        message(FATAL_ERROR "Building for ${name} needs the Debian packages "
                            "${QDV_TOOLCHAIN_MISSING}; install them with\n  ${install}")
    endif()
endfunction()
