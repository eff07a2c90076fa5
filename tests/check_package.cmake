# cmake -DMODE=install|tgz|deb|zip -DBUILD_DIR=... -DWORK_DIR=... [-DCPACK=...] [-DDPKG_DEB=...]
#       [-DSTATIC_PIE=ON] [-DLAUNCHER=<command>] -P check_package.cmake
#
# Installs the build into a fresh prefix (install), or makes the package and
# unpacks it; then checks that it holds what it should and nothing it should
# not, and, but for the Windows zip, that the program in it writes exactly its
# output, started behind LAUNCHER (a foreign target's emulator). The .deb
# keeps the licences in Debian's copyright file; the others ship LICENSE and
# the notices of the libraries linked in.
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

# The one package of this generator that cpack makes, in WORK_DIR/out.
function(make_package generator extension var)
    run_checked("${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -G ${generator}
                -B "${WORK_DIR}/out")
    file(GLOB packages "${WORK_DIR}/out/*.${extension}")
    list(LENGTH packages count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one .${extension} in ${WORK_DIR}/out, found: ${packages}")
    endif()
    set(${var} "${packages}" PARENT_SCOPE)
endfunction()

set(documents share/doc/qdv)
set(expected bin/qdv share/man/man1/qdv.1.gz ${documents}/README.md)
set(licence_files ${documents}/LICENSE ${documents}/THIRD-PARTY-NOTICES.txt)
set(debian_files ${documents}/copyright ${documents}/changelog.gz)
if(STATIC_PIE)
    list(APPEND debian_files share/lintian/overrides/qdv)
endif()

if(MODE STREQUAL "install")
    set(root "${WORK_DIR}/prefix")
    run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${root}")
    list(APPEND expected ${licence_files})
    set(unexpected ${debian_files})
elseif(MODE STREQUAL "tgz" OR MODE STREQUAL "zip")
    if(MODE STREQUAL "tgz")
        make_package(TGZ tar.gz package)
        list(APPEND expected ${licence_files})
        set(unexpected ${debian_files})
    else()
        make_package(ZIP zip package)
        set(expected bin/qdv.exe README.md LICENSE THIRD-PARTY-NOTICES.txt)
        set(unexpected)
    endif()
    file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
    run_checked("${CMAKE_COMMAND}" -E chdir "${WORK_DIR}/unpacked" "${CMAKE_COMMAND}" -E tar xf
                "${package}")
    # Everything sits in one folder named after the package.
    get_filename_component(name "${package}" NAME)
    string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" name "${name}")
    set(root "${WORK_DIR}/unpacked/${name}")
elseif(MODE STREQUAL "deb")
    make_package(DEB deb package)
    set(root "${WORK_DIR}/unpacked/usr")
    run_checked("${DPKG_DEB}" -x "${package}" "${WORK_DIR}/unpacked")
    list(APPEND expected ${debian_files})
    set(unexpected ${licence_files})
else()
    message(FATAL_ERROR "MODE must be install, tgz, deb or zip, not '${MODE}'")
endif()

foreach(file IN LISTS expected)
    if(NOT EXISTS "${root}/${file}")
        message(FATAL_ERROR "${file} is missing from ${root}")
    endif()
endforeach()
foreach(file IN LISTS unexpected)
    if(EXISTS "${root}/${file}")
        message(FATAL_ERROR "${file} does not belong in ${root}")
    endif()
endforeach()
if(MODE STREQUAL "zip")
    message(STATUS "${package} holds ${expected}")
    return()
endif()

string(ASCII 10 newline)
set(output_expected "QDV.${newline}Tomelvik")
execute_process(COMMAND ${LAUNCHER} "${root}/bin/qdv" RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output STREQUAL output_expected OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${root}/bin/qdv: status ${status}, output '${output}', errors '${errors}'")
endif()
message(STATUS "${root}/bin/qdv works, and ${root} holds ${expected}")
