# Run by cpack after it has made a package, with QDV_SBOM on: writes the
# package's SBOM beside it, as <package file>.cdx.json, from the package as
# it is (QdvWriteSbom.cmake).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    set(generator "${CPACK_GENERATOR}")
    if(name MATCHES "\\.msi$") # made beside the zip
        set(generator MSI)
    endif()
    execute_process(
        COMMAND "${CMAKE_COMMAND}" "-DPACKAGE=${package}" "-DMANIFEST=${QDV_BUILD_MANIFEST}" "-DGENERATOR=${generator}"
                "-DWORK_DIR=${CPACK_TOPLEVEL_DIRECTORY}/sbom" "-DSOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}"
                "-DOUTPUT=${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json"
                -P "${CMAKE_CURRENT_LIST_DIR}/../scripts/QdvWriteSbom.cmake"
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
