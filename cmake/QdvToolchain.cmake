# qdv_query_toolchain(<toolchain file> [TARGET <entry>] [MISSING <var>] [EMULATOR <var>])
#
# Reads a toolchain file of cmake/toolchains/ in a scope of its own, for the
# entry TARGET of cmake/targets.json as QDV_TARGET names it, and sets
# MISSING to the Debian packages it lacks to build or to run what it builds
# here (empty when none) and EMULATOR to the command that runs its binaries
# on this host (empty where the host runs them itself).
#
# qdv_check_toolchain() fails configuring, before project() has started the
# compiler checks, when CMAKE_TOOLCHAIN_FILE lacks a package to build with:
# a failure inside project() is followed by errors that point elsewhere; so
# is a linker that cannot link the entry's processor.
include_guard(GLOBAL)

function(qdv_query_toolchain file)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TARGET;MISSING;EMULATOR" "")
    set(QDV_TARGET ${arg_TARGET})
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
        set(name "${QDV_TARGET}")
        if(NOT name)
            get_filename_component(name "${CMAKE_TOOLCHAIN_FILE}" NAME_WE)
        endif()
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
    if(QDV_TARGET AND CMAKE_CXX_LINK_EXECUTABLE)
        qdv_probe_link()
    endif()
endfunction()

# A linker that cannot link the entry's processor fails inside CMake's compiler
# check, whose message points at the compiler: link a program with the
# toolchain's own rule first and name the entry that chose the linker.
function(qdv_probe_link)
    set(probe_dir "${CMAKE_BINARY_DIR}/CMakeFiles/qdv-link-probe")
    file(MAKE_DIRECTORY "${probe_dir}")
    file(WRITE "${probe_dir}/probe.cpp" "int main() { return 0; }\n")
    set(compiler ${CMAKE_CXX_COMPILER})
    list(JOIN compiler " " compiler_line)
    set(link "${CMAKE_CXX_LINK_EXECUTABLE}")
    foreach(placeholder FLAGS CMAKE_CXX_LINK_FLAGS LINK_FLAGS LINK_LIBRARIES)
        string(REPLACE "<${placeholder}>" "" link "${link}")
    endforeach()
    string(REPLACE "<CMAKE_CXX_COMPILER>" "${compiler_line}" link "${link}")
    # The rule is split as a shell would split it; the probe's own paths go in
    # after, as they may hold spaces or quotes of the build folder's.
    string(REPLACE "<OBJECTS>" "qdv-probe-object" link "${link}")
    string(REPLACE "<TARGET>" "qdv-probe-program" link "${link}")
    separate_arguments(link UNIX_COMMAND "${link}")
    list(TRANSFORM link REPLACE "^qdv-probe-object$" "${probe_dir}/probe.o")
    list(TRANSFORM link REPLACE "^qdv-probe-program$" "${probe_dir}/probe")
    execute_process(COMMAND ${compiler} -c "${probe_dir}/probe.cpp" -o "${probe_dir}/probe.o"
                    RESULT_VARIABLE compiled OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(compiled EQUAL 0)
        execute_process(COMMAND ${link} RESULT_VARIABLE linked OUTPUT_VARIABLE output
                        ERROR_VARIABLE output)
    endif()
    file(REMOVE_RECURSE "${probe_dir}")
    if(NOT compiled EQUAL 0)
        message(FATAL_ERROR "The compiler of the entry '${QDV_TARGET}' of cmake/targets.json "
                            "cannot compile an empty program:\n${output}")
    elseif(NOT linked EQUAL 0)
        set(advice "")
        if(QDV_TARGET_LINKER STREQUAL "lld")
            set(advice " Try \"linker\": \"bfd\" (GNU ld) in that entry.")
        endif()
        message(FATAL_ERROR "The linker of the entry '${QDV_TARGET}' of cmake/targets.json "
                            "(\"linker\": \"${QDV_TARGET_LINKER}\") cannot link an empty program "
                            "for ${QDV_TARGET_PROCESSOR}.${advice}\n${output}")
    endif()
endfunction()
