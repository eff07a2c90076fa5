# cmake -DDIR=... -DNODE=... -DTOOLS_DIR=... -DWORK_DIR=... -DSOURCE_DATE_EPOCH=...
#       -P check_release_set.cmake
#
# Fails unless DIR holds a release set and nothing else: packages, one SBOM
# beside each (<package>.cdx.json) that is valid and true to its package
# (check_sbom.cmake), and SHA256SUMS naming every other file once, sorted.
# The packages of one Linux target must all hold the same program.
cmake_minimum_required(VERSION 3.25)
file(GLOB entries RELATIVE "${DIR}" "${DIR}/*")
set(packages)
set(sboms)
foreach(entry IN LISTS entries)
    if(entry MATCHES "\\.(tar\\.gz|zip|deb|rpm)$")
        list(APPEND packages "${entry}")
    elseif(entry MATCHES "\\.cdx\\.json$")
        list(APPEND sboms "${entry}")
    elseif(NOT entry STREQUAL "SHA256SUMS")
        message(FATAL_ERROR "${DIR} holds ${entry}, which is not part of a release set")
    endif()
endforeach()
if(NOT packages)
    message(FATAL_ERROR "${DIR} holds no package")
endif()

set(listed)
file(STRINGS "${DIR}/SHA256SUMS" lines)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-f]+  (.+)$")
        message(FATAL_ERROR "SHA256SUMS has a line not in sha256sum's format: ${line}")
    endif()
    list(APPEND listed "${CMAKE_MATCH_1}")
endforeach()
set(expected ${packages} ${sboms})
list(SORT expected)
if(NOT listed STREQUAL expected)
    message(FATAL_ERROR "SHA256SUMS lists ${listed}, not every other file once, in order: ${expected}")
endif()

foreach(package IN LISTS packages)
    if(NOT "${package}.cdx.json" IN_LIST sboms)
        message(FATAL_ERROR "${package} has no SBOM")
    endif()
    list(REMOVE_ITEM sboms "${package}.cdx.json")
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DNODE=${NODE}" "-DTOOLS_DIR=${TOOLS_DIR}"
                            "-DPACKAGE=${DIR}/${package}" "-DWORK_DIR=${WORK_DIR}/${package}"
                            "-DSOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}"
                            -P "${CMAKE_CURRENT_LIST_DIR}/check_sbom.cmake"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "The SBOM of ${package} does not hold")
    endif()

    # The SBOM's program hash is now known to be the package's program.
    file(READ "${DIR}/${package}.cdx.json" bom)
    string(JSON hash GET "${bom}" components 0 hashes 0 content)
    string(REGEX REPLACE "amd64|x86_64" "x86-64" processor "${package}")
    string(REGEX REPLACE "arm64|aarch64" "arm64" processor "${processor}")
    string(REGEX MATCH "x86-64|arm64" processor "${processor}")
    if(package MATCHES "\\.zip$")
        set(processor "windows-${processor}")
    endif()
    if(DEFINED program_${processor} AND NOT program_${processor} STREQUAL hash)
        message(FATAL_ERROR "${package} holds another program than ${first_${processor}}")
    endif()
    set(program_${processor} "${hash}")
    set(first_${processor} "${package}")
endforeach()
if(sboms)
    message(FATAL_ERROR "SBOMs without a package: ${sboms}")
endif()
list(JOIN packages ", " packages)
message(STATUS "${DIR} is a release set: ${packages}, each with its SBOM, and SHA256SUMS")
