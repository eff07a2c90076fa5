# cmake -DNODE=... -DTOOLS_DIR=<DIR of sbom/install.cmake> -DPACKAGE=<file> -DWORK_DIR=...
#       [-DSBOM=<file>] [-DSOURCE_DATE_EPOCH=<seconds>] -P check_sbom.cmake
#
# Checks the SBOM of PACKAGE (by default <PACKAGE>.cdx.json) with
# sbom/check_sbom.mjs, against the package and against the program as the
# package holds it: the file that the SBOM names is taken out of the package
# here, not from the build.
if(NOT DEFINED SBOM)
    set(SBOM "${PACKAGE}.cdx.json")
endif()
foreach(path PACKAGE SBOM TOOLS_DIR WORK_DIR)
    get_filename_component(${path} "${${path}}" ABSOLUTE)
endforeach()
file(READ "${SBOM}" bom)
string(JSON count LENGTH "${bom}" components)
math(EXPR last "${count} - 1")
set(program)
foreach(index RANGE ${last})
    string(JSON type GET "${bom}" components ${index} type)
    if(type STREQUAL "file")
        string(JSON program GET "${bom}" components ${index} name)
    endif()
endforeach()
if(program STREQUAL "")
    message(FATAL_ERROR "${SBOM} names no program file")
endif()

set(tree "${WORK_DIR}/tree")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${tree}")
if(PACKAGE MATCHES "\\.deb$")
    # An ar archive whose data.tar.* holds the files.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE}" WORKING_DIRECTORY "${WORK_DIR}"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB data "${WORK_DIR}/data.tar.*")
    set(archive "${data}")
else()
    set(archive "${PACKAGE}") # rpm, tar.gz and zip alike
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${archive}" WORKING_DIRECTORY "${tree}"
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "${tree}/${program}" OR IS_DIRECTORY "${tree}/${program}")
    message(FATAL_ERROR "${PACKAGE} holds no ${program}, the program that ${SBOM} names")
endif()

execute_process(COMMAND "${NODE}" "${TOOLS_DIR}/check_sbom.mjs" "${SBOM}" "${PACKAGE}"
                        "${tree}/${program}" ${SOURCE_DATE_EPOCH}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SBOM} is not a true SBOM of ${PACKAGE}")
endif()
