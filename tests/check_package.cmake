# cmake -DMODE=install|deb -DBUILD_DIR=... -DWORK_DIR=... [-DCPACK=...] [-DDPKG_DEB=...]
#        -P check_package.cmake
#
# Installs the build into a fresh prefix (install), or makes the .deb and
# unpacks it (deb); then checks that the program, its man page and its README
# are in place and that the installed program writes exactly its output.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_checked)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGV " " command)
        message(FATAL_ERROR "${command} failed (${result}):\n${output}")
    endif()
endfunction()

if(MODE STREQUAL "install")
    set(root "${WORK_DIR}/prefix")
    run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${root}")
elseif(MODE STREQUAL "deb")
    run_checked("${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${WORK_DIR}/out")
    file(GLOB packages "${WORK_DIR}/out/*.deb")
    list(LENGTH packages count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one .deb in ${WORK_DIR}/out, found: ${packages}")
    endif()
    set(root "${WORK_DIR}/unpacked/usr")
    run_checked("${DPKG_DEB}" -x "${packages}" "${WORK_DIR}/unpacked")
else()
    message(FATAL_ERROR "MODE must be install or deb, not '${MODE}'")
endif()

foreach(file bin/qdv share/man/man1/qdv.1 share/doc/qdv/README.md)
    if(NOT EXISTS "${root}/${file}")
        message(FATAL_ERROR "${file} is missing from ${root}")
    endif()
endforeach()

string(ASCII 10 newline)
set(expected "QDV.${newline}Tomelvik")
execute_process(COMMAND "${root}/bin/qdv" RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output STREQUAL expected OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${root}/bin/qdv: status ${status}, output '${output}', errors '${errors}'")
endif()
message(STATUS "${root}/bin/qdv works; its man page and README are installed")
