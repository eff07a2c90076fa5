# Run by cpack after it has made a package, with QDV_SBOM on: writes the
# package's SBOM beside it, as <package file>.cdx.json, from the package as
# it is (packaging/write_sbom.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    set(generator "${CPACK_GENERATOR}")
    if(name MATCHES "\\.msi$") # made beside the zip
        set(generator MSI)
    endif()
    execute_process(
        COMMAND "${QDV_PYTHON3}" -B "${CMAKE_CURRENT_LIST_DIR}/../../packaging/write_sbom.py"
                --package "${package}" --generator "${generator}" --manifest "${QDV_BUILD_MANIFEST}"
                --cmake "${CMAKE_COMMAND}" --work-dir "${CPACK_TOPLEVEL_DIRECTORY}/sbom"
                --source-date-epoch "$ENV{SOURCE_DATE_EPOCH}"
                --output "${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json"
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
