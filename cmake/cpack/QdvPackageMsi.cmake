# Included by QdvWritePackage.cmake once it has made the zip: makes the
# Windows Installer package QDV_MSI_FILE from the zip's tree, ${top}
# (cmake/scripts/QdvMsi.cmake), signed as qdv.exe is when the Authenticode
# settings are given, and adds it to the packages that cpack copies out.
set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${QDV_MSI_FILE}")
set(signing)
if(NOT QDV_AUTHENTICODE_KEY STREQUAL "")
    set(signing "-DOSSLSIGNCODE=${QDV_OSSLSIGNCODE}" "-DCERTIFICATE=${QDV_AUTHENTICODE_CERTIFICATE}"
                "-DKEY=${QDV_AUTHENTICODE_KEY}")
endif()
execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DTREE=${top}" "-DVERSION=${CPACK_PACKAGE_VERSION}"
            "-DMANIFEST=${QDV_BUILD_MANIFEST}" "-DOUTPUT=${msi}"
            "-DWORK_DIR=${CPACK_TOPLEVEL_DIRECTORY}/msi"
            "-DSOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}" "-DPYTHON=${QDV_PYTHON3}" "-DWIXL=${QDV_WIXL}"
            "-DMSIBUILD=${QDV_MSIBUILD}" "-DMSIINFO=${QDV_MSIINFO}" "-DFAKETIME=${QDV_FAKETIME}"
            ${signing} -P "${CMAKE_CURRENT_LIST_DIR}/../scripts/QdvMsi.cmake"
    COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${msi}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CPACK_EXTERNAL_BUILT_PACKAGES "${msi}")
