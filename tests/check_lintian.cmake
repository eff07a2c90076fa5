# cmake -DLINTIAN=... -DPACKAGE_DIR=... -P check_lintian.cmake
#
# Fails if lintian, pedantic, finds an error or a warning in the .deb in
# PACKAGE_DIR, or if anything but the static-PIE false positive is overridden.
file(GLOB packages "${PACKAGE_DIR}/*.deb")
if(NOT packages)
    message(FATAL_ERROR "no .deb in ${PACKAGE_DIR}")
endif()
# lintian leaves a folder in TMPDIR on every run: give it one of its own, in
# /tmp, with a copy of the packages, as lintian garbles paths named in UTF-8
# (it decodes them twice).
execute_process(COMMAND mktemp -d /tmp/qdv-lintian.XXXXXXXX OUTPUT_VARIABLE scratch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(ENV{TMPDIR} "${scratch}")
file(COPY ${packages} DESTINATION "${scratch}/packages")
file(GLOB copies "${scratch}/packages/*.deb")
# Shown overrides count as failures to --fail-on, so the report is read instead.
execute_process(COMMAND "${LINTIAN}" --fail-on none --pedantic --show-overrides ${copies}
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${scratch}")
if(NOT result EQUAL 0 OR report MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian (${result}):\n${report}${errors}")
endif()
string(REGEX MATCHALL "O: [^\n]*" overrides "${report}")
foreach(override IN LISTS overrides)
    if(NOT override MATCHES "^O: qdv: shared-library-lacks-prerequisites \\[usr/bin/qdv\\]$")
        message(FATAL_ERROR "lintian overrides more than the static-PIE false positive: ${override}")
    endif()
endforeach()
message(STATUS "lintian finds nothing to report in ${packages}\n${report}")
