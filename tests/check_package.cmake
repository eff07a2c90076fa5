# cmake -DMODE=install|tgz|deb|rpm|zip -DBUILD_DIR=... -DWORK_DIR=... [-DCPACK=...]
#       [-DDPKG_DEB=...] [-DSTATIC_PIE=ON] [-DRUNTIMES=<library>...] [-DVERSION=...]
#       [-DARCHITECTURE=<deb arch>] [-DMAINTAINER=...] [-DHOMEPAGE=...]
#       [-DLAUNCHER=<command>...] [-DNEWLINE=lf|crlf] -P check_package.cmake
#
# Installs the build into a fresh prefix (install, which then also undoes it
# and an install with DESTDIR), or makes the package and unpacks it; then checks that it holds what it should and nothing it should
# not, and that the program in it, started behind LAUNCHER (an emulator, say;
# none by default), writes exactly its output, byte for byte. The .deb keeps
# the licences in Debian's copyright file; the others ship LICENSE and the
# notices. Either holds exactly the paragraphs of packaging/runtime/ that
# RUNTIMES names, the libraries linked in, in that order (HOMEPAGE is the
# project's, named in some). The .deb's control fields must be those of a
# package of VERSION for ARCHITECTURE from MAINTAINER that, when STATIC_PIE,
# needs nothing installed. rpmlint and check_rpm.cmake judge the .rpm's
# header.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")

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
elseif(MODE STREQUAL "rpm")
    make_package(RPM rpm package)
    file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
    run_checked("${CMAKE_COMMAND}" -E chdir "${WORK_DIR}/unpacked" "${CMAKE_COMMAND}" -E tar xf
                "${package}")
    set(root "${WORK_DIR}/unpacked/usr")
    list(APPEND expected ${licence_files})
    set(unexpected ${debian_files})
else()
    message(FATAL_ERROR "MODE must be install, tgz, deb, rpm or zip, not '${MODE}'")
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
# The licence paragraphs, as the package names the program.
if(MODE STREQUAL "deb")
    set(licences "${root}/${documents}/copyright")
    set(program_file usr/bin/qdv)
elseif(MODE STREQUAL "zip")
    set(licences "${root}/THIRD-PARTY-NOTICES.txt")
    set(program_file bin/qdv.exe)
else()
    set(licences "${root}/${documents}/THIRD-PARTY-NOTICES.txt")
    set(program_file bin/qdv)
endif()
set(paragraphs_expected "")
foreach(library IN LISTS RUNTIMES)
    file(READ "${CMAKE_CURRENT_LIST_DIR}/../packaging/runtime/${library}.dep5" paragraph)
    string(REPLACE "@QDV_PROGRAM_FILE@" "${program_file}" paragraph "${paragraph}")
    string(REPLACE "@QDV_HOMEPAGE@" "${HOMEPAGE}" paragraph "${paragraph}")
    if(paragraph MATCHES "@QDV_[A-Z_]+@")
        message(FATAL_ERROR "${library}.dep5 names ${CMAKE_MATCH_0}, which this check does not know")
    endif()
    string(STRIP "${paragraph}" paragraph)
    string(APPEND paragraphs_expected "${paragraph}\n\n")
endforeach()
# What follows the first paragraph, or in the copyright file the one for qdv itself.
file(READ "${licences}" paragraphs)
string(FIND "${paragraphs}" "\nFiles: *\n" own)
if(own GREATER_EQUAL 0)
    string(SUBSTRING "${paragraphs}" ${own} -1 paragraphs)
    string(SUBSTRING "${paragraphs}" 1 -1 paragraphs)
endif()
string(FIND "${paragraphs}" "\n\n" end)
if(end EQUAL -1)
    set(paragraphs "")
else()
    math(EXPR end "${end} + 2")
    string(SUBSTRING "${paragraphs}" ${end} -1 paragraphs)
endif()
string(STRIP "${paragraphs}" paragraphs)
string(STRIP "${paragraphs_expected}" paragraphs_expected)
if(NOT paragraphs STREQUAL paragraphs_expected)
    message(FATAL_ERROR "${licences} does not hold exactly the paragraphs of ${RUNTIMES}; "
                        "it holds:\n${paragraphs}\n\ninstead of:\n${paragraphs_expected}")
endif()

if(MODE STREQUAL "deb")
    execute_process(COMMAND "${DPKG_DEB}" --field "${package}" OUTPUT_VARIABLE control
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${DPKG_DEB} --field ${package} failed: ${result}")
    endif()
    foreach(field Package=qdv Version=${VERSION} Architecture=${ARCHITECTURE} Section=utils
                  Priority=optional "Maintainer=${MAINTAINER}")
        string(REGEX REPLACE "=.*" "" name "${field}")
        string(REGEX REPLACE "^[^=]*=" "" value "${field}")
        if(NOT control MATCHES "(^|\n)${name}: ([^\n]*)" OR NOT CMAKE_MATCH_2 STREQUAL value)
            message(FATAL_ERROR "${package}: ${name} is '${CMAKE_MATCH_2}', not '${value}':\n${control}")
        endif()
    endforeach()
    # A static program needs nothing else installed.
    foreach(name Depends Pre-Depends)
        if(STATIC_PIE AND control MATCHES "(^|\n)${name}:")
            message(FATAL_ERROR "${package} has a ${name} field:\n${control}")
        endif()
    endforeach()
endif()

# Captured into a variable, output loses its CR and NUL bytes: compare the file.
if(NEWLINE STREQUAL "crlf")
    set(newline_hex 0d0a)
else()
    set(newline_hex 0a)
endif()
string(HEX "QDV." first)
string(HEX "Tomelvik" second)
set(output_expected "${first}${newline_hex}${second}")
set(program "${root}/${program_file}")
if(MODE STREQUAL "deb")
    set(program "${WORK_DIR}/unpacked/${program_file}")
endif()
execute_process(COMMAND ${LAUNCHER} "${program}" INPUT_FILE /dev/null
                OUTPUT_FILE "${WORK_DIR}/output" ERROR_FILE "${WORK_DIR}/errors"
                RESULT_VARIABLE status)
file(READ "${WORK_DIR}/output" output HEX)
file(READ "${WORK_DIR}/errors" errors)
if(NOT status EQUAL 0 OR NOT output STREQUAL output_expected OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${program}: status ${status}, output (hex) ${output} instead of "
                        "${output_expected}, errors '${errors}'")
endif()
message(STATUS "${program} works, and ${root} holds ${expected} and the terms of ${RUNTIMES}")

# An install is undone whole: into a staging folder (DESTDIR) as into a
# prefix, the documented undo leaves nothing of what the install made.
if(MODE STREQUAL "install")
    set(uninstall "${CMAKE_CURRENT_LIST_DIR}/../cmake/QdvUninstall.cmake")
    run_checked("${CMAKE_COMMAND}" "-DBUILD_DIR=${BUILD_DIR}" -P "${uninstall}")
    set(stage "${WORK_DIR}/stage")
    file(MAKE_DIRECTORY "${stage}")
    run_checked("${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install
                "${BUILD_DIR}" --prefix /usr/local)
    if(NOT EXISTS "${stage}/usr/local/bin/qdv")
        message(FATAL_ERROR "an install with DESTDIR=${stage} put nothing into ${stage}")
    endif()
    run_checked("${CMAKE_COMMAND}" "-DBUILD_DIR=${BUILD_DIR}" -P "${uninstall}")
    foreach(folder IN ITEMS "${root}" "${stage}")
        file(GLOB_RECURSE left LIST_DIRECTORIES true "${folder}/*")
        if(left OR (folder STREQUAL root AND EXISTS "${root}"))
            message(FATAL_ERROR "undoing the install left ${folder} ${left}")
        endif()
    endforeach()
    message(STATUS "Undoing the installs left ${stage} empty and removed ${root}")
endif()
