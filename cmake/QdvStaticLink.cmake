# qdv_link_statically(<target>)
#
# With QDV_STATIC on, links <target> so that it loads no shared library of the
# toolchain: a static PIE with ELF toolchains (so ASLR is kept), -static with
# MinGW. MSVC's runtime is chosen by CMAKE_MSVC_RUNTIME_LIBRARY instead.
# Whether the toolchain makes a static PIE is judged on a program it links:
# a driver may take -static-pie and still name a program interpreter. When it
# does not, QDV_STATIC_REQUIRED makes that a configure error; otherwise qdv is
# linked dynamically, with a warning. The musl toolchains link nothing but
# static PIEs, so QDV_STATIC=OFF is refused there.
# Sets QDV_STATIC_PIE in the caller's scope: whether <target> is a static PIE.
include_guard(GLOBAL)

function(qdv_link_statically target)
    set(QDV_STATIC_PIE OFF PARENT_SCOPE)
    if(NOT QDV_STATIC AND QDV_C_LIBRARY STREQUAL "musl")
        message(FATAL_ERROR "The musl targets link only static PIEs: QDV_STATIC=OFF cannot be "
                            "honoured. Build the release preset for a dynamically linked qdv.")
    endif()
    if(NOT QDV_STATIC OR MSVC)
        return()
    endif()

    if(MINGW)
        target_link_options(${target} PRIVATE -static)
        return()
    endif()

    set(probe_dir "${PROJECT_BINARY_DIR}/static-pie-probe")
    file(WRITE "${probe_dir}/probe.cpp" "#include <cstdio>\nint main() { return std::puts(\"\"); }\n")
    try_compile(linked "${probe_dir}/build" SOURCES "${probe_dir}/probe.cpp"
                COMPILE_DEFINITIONS -fPIE LINK_OPTIONS -static-pie
                COPY_FILE "${probe_dir}/probe" OUTPUT_VARIABLE link_output)
    set(static_pie OFF)
    set(reason "the link failed")
    if(linked)
        execute_process(COMMAND "${CMAKE_READELF}" -hld "${probe_dir}/probe"
                        OUTPUT_VARIABLE headers RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            set(reason "${CMAKE_READELF} cannot read the program it linked")
        elseif(NOT headers MATCHES "Type: +DYN")
            set(reason "the program it linked is not position independent")
        elseif(headers MATCHES "INTERP")
            set(reason "the program it linked names a program interpreter")
        elseif(headers MATCHES "\\(NEEDED\\)")
            set(reason "the program it linked needs a shared library")
        else()
            set(static_pie ON)
        endif()
    endif()
    file(REMOVE_RECURSE "${probe_dir}")

    if(static_pie)
        # Not POSITION_INDEPENDENT_CODE: it would add -pie at link time, and
        # -pie after -static-pie yields a dynamic executable again.
        target_compile_options(${target} PRIVATE -fPIE)
        target_link_options(${target} PRIVATE -static-pie)
        set(QDV_STATIC_PIE ON PARENT_SCOPE)
    elseif(QDV_STATIC_REQUIRED OR QDV_C_LIBRARY STREQUAL "musl")
        message(FATAL_ERROR "The toolchain cannot link a static PIE (${reason}), and "
                            "QDV_STATIC_REQUIRED is ON or the target links nothing else.")
    else()
        message(WARNING "The toolchain cannot link a static PIE (${reason}): qdv is linked "
                        "dynamically. Set QDV_STATIC=OFF to silence this warning.")
    endif()
endfunction()
