# cmake -DRPMLINT=... -DRPM=... -DCONFIG=packaging/rpmlint.toml -DPACKAGE_DIR=...
#       -DARCHITECTURE=<rpm arch> -DFILE_MACHINE=<file(1)'s name of that processor>
#       [-DSOURCE_DATE_EPOCH=<seconds>]
#       -P check_rpm.cmake
#
# Fails if rpmlint, strict and with only the project's configuration, reports
# anything about an .rpm in PACKAGE_DIR, or if an .rpm differs from what
# rpmlint does not judge: it requires nothing but rpm's own features (no
# rtld(GNU_HASH) for a static program), holds exactly qdv's files (the man
# page, whose check the configuration has to filter out, included; no
# build-id links) with fixed owners, modes and the licence and documentation
# marks, a program for the package's architecture, and, given the source
# date, every time stamp at it.
file(GLOB packages "${PACKAGE_DIR}/*.rpm")
if(NOT packages)
    message(FATAL_ERROR "no .rpm in ${PACKAGE_DIR}")
endif()
# Settings in the machine's /etc/xdg/rpmlint must not change the verdict.
set(ENV{CONFIG_DISABLE_AUTOLOADING} 1)
execute_process(COMMAND "${RPMLINT}" --strict --config "${CONFIG}" ${packages}
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT report MATCHES " 0 errors, 0 warnings, " OR errors MATCHES "W: ")
    message(FATAL_ERROR "rpmlint (${result}):\n${report}${errors}")
endif()

# Path, mode, owner and marks (d: documentation, l: licence) of each file.
string(JOIN "\n" expected_files
    "/usr/bin/qdv 100755 root:root "
    "/usr/share/doc/qdv 40755 root:root "
    "/usr/share/doc/qdv/LICENSE 100644 root:root dl"
    "/usr/share/doc/qdv/README.md 100644 root:root d"
    "/usr/share/doc/qdv/THIRD-PARTY-NOTICES.txt 100644 root:root dl"
    "/usr/share/man/man1/qdv.1.gz 100644 root:root d"
    "")
function(query package format out)
    execute_process(COMMAND "${RPM}" -qp --queryformat "${format}" "${package}"
                    OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "rpm cannot read ${package}: ${error}")
    endif()
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

foreach(package IN LISTS packages)
    get_filename_component(name "${package}" NAME)
    query("${package}" "[%{REQUIRENAME}\n]" requires)
    string(REGEX REPLACE "rpmlib\\([A-Za-z]+\\)\n" "" requires "${requires}")
    if(NOT requires STREQUAL "")
        message(FATAL_ERROR "${name} requires more than rpm's own features:\n${requires}")
    endif()

    query("${package}"
          "[%{FILENAMES} %{FILEMODES:octal} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILEFLAGS:fflags}\n]"
          files)
    if(NOT files STREQUAL expected_files)
        message(FATAL_ERROR "${name} holds\n${files}instead of\n${expected_files}")
    endif()

    query("${package}" "%{ARCH}\n[%{FILECLASS}\n]" classes)
    if(NOT classes MATCHES "^${ARCHITECTURE}\n[^\n]*${FILE_MACHINE}")
        message(FATAL_ERROR "${name} is not a package for ${ARCHITECTURE} with a program for it:\n"
                            "${classes}")
    endif()

    if(DEFINED SOURCE_DATE_EPOCH)
        query("${package}" "%{BUILDTIME}[;%{FILEMTIMES}]" times)
        list(REMOVE_ITEM times "${SOURCE_DATE_EPOCH}")
        if(times)
            message(FATAL_ERROR "${name} has time stamps other than ${SOURCE_DATE_EPOCH}")
        endif()
    endif()
endforeach()
message(STATUS "rpmlint finds nothing to report in ${packages}, and they hold what they should\n"
               "${report}")
