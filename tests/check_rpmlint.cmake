# cmake -DRPMLINT=... -DRPM=... -DCONFIG=packaging/rpmlint.toml -DPACKAGE_DIR=... -P check_rpmlint.cmake
#
# Fails if rpmlint, strict and with only the project's configuration, reports
# anything about an .rpm in PACKAGE_DIR, or if an .rpm lacks the man page
# whose check the configuration has to filter out.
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
foreach(package IN LISTS packages)
    execute_process(COMMAND "${RPM}" -qpl "${package}" OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
    if(NOT files MATCHES "(^|\n)/usr/share/man/man1/qdv\\.1\\.gz\n")
        message(FATAL_ERROR "${package} holds no man page for qdv:\n${files}")
    endif()
endforeach()
message(STATUS "rpmlint finds nothing to report in ${packages}\n${report}")
