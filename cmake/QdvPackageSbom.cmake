# Run by cpack after it has made a package, with QDV_SBOM on: writes the
# package's SBOM beside it, as <package file>.cdx.json, describing the program
# as the package holds it (cpack's staged copy, stripped).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
        set(program_name "usr/${QDV_PROGRAM_FILE}")
        set(program "${CPACK_TEMPORARY_DIRECTORY}/${program_name}")
    else() # an archive, with one top folder named after it
        set(program_name "${CPACK_PACKAGE_FILE_NAME}/${QDV_PROGRAM_FILE}")
        set(program "${CPACK_TEMPORARY_DIRECTORY}/${QDV_PROGRAM_FILE}")
    endif()
    get_filename_component(name "${package}" NAME)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" "-DPACKAGE=${package}" "-DPROGRAM=${program}"
                "-DPROGRAM_NAME=${program_name}" "-DVERSION=${QDV_VERSION}"
                "-DSOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}" "-DVENDOR=${QDV_VENDOR}"
                "-DHOMEPAGE=${QDV_HOMEPAGE}" "-DRUNTIME=${QDV_RUNTIME_FILES}"
                "-DOUTPUT=${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json"
                -P "${CMAKE_CURRENT_LIST_DIR}/QdvWriteSbom.cmake"
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
