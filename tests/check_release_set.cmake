# cmake -DDIR=... -DNODE=... -DTOOLS_DIR=... -DWORK_DIR=... -DSOURCE_DATE_EPOCH=...
#       -P check_release_set.cmake
#
# Fails unless each package in DIR has one SBOM beside it (<package>.cdx.json)
# that is valid and true to its package (check_sbom.cmake), and each SBOM a
# package. checks/release_set.py judges which packages there must be.
cmake_minimum_required(VERSION 3.25)
file(GLOB entries RELATIVE "${DIR}" "${DIR}/*")
set(packages)
set(sboms)
foreach(entry IN LISTS entries)
    if(entry MATCHES "\\.(tar\\.gz|zip|deb|rpm)$")
        list(APPEND packages "${entry}")
    elseif(entry MATCHES "\\.cdx\\.json$")
        list(APPEND sboms "${entry}")
    endif()
endforeach()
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
endforeach()
if(sboms)
    message(FATAL_ERROR "SBOMs without a package: ${sboms}")
endif()
list(JOIN packages ", " packages)
message(STATUS "The SBOMs of ${packages} hold")
