# Run by cpack after it has made a package, with QDV_SBOM on: writes the
# package's SBOM beside it, as <package file>.cdx.json, from the package as
# it is (packaging/write_sbom.py). The manifest names each package by its
# kind; what else cpack made (the External generator's metadata) has none.
string(JSON packages GET "${qdv_manifest}" packages)
string(JSON count LENGTH "${packages}")
math(EXPR last "${count} - 1")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    foreach(index RANGE ${last})
        string(JSON kind MEMBER "${packages}" ${index})
        string(JSON file GET "${packages}" ${kind})
        if(file STREQUAL name)
            execute_process(
                COMMAND "${QDV_PYTHON3}" -B "${CMAKE_CURRENT_LIST_DIR}/../../packaging/write_sbom.py"
                        --package "${package}" --generator ${kind}
                        --manifest "${QDV_BUILD_MANIFEST}" --cmake "${CMAKE_COMMAND}"
                        --work-dir "${CPACK_TOPLEVEL_DIRECTORY}/sbom"
                        --source-date-epoch "$ENV{SOURCE_DATE_EPOCH}"
                        --output "${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endforeach()
endforeach()
