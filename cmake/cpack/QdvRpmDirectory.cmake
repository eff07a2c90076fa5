# Included by cpack's project settings for each generator. CPack's RPM
# generator refuses a packaging folder whose path holds a space (rpmbuild's
# macros split it), so an RPM of a build folder with one is made through a
# short link to it in a private folder of /tmp, made for that package: the
# staging tree stays in the build folder, and the package lands where cpack
# was told. The next generator, or the next cpack run, removes the link.
set(qdv_rpm_link_record "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/qdv-rpm-link")
if(EXISTS "${qdv_rpm_link_record}")
    file(READ "${qdv_rpm_link_record}" qdv_rpm_link)
    # Only what this file made: a link in a folder of mktemp's.
    if(qdv_rpm_link MATCHES "^(/tmp/qdv-rpm\\.[A-Za-z0-9]+)/packages$"
       AND IS_SYMLINK "${qdv_rpm_link}")
        file(REMOVE "${qdv_rpm_link}")
        file(REMOVE_RECURSE "${CMAKE_MATCH_1}")
    endif()
    file(REMOVE "${qdv_rpm_link_record}")
endif()
if(CPACK_GENERATOR STREQUAL "RPM" AND CPACK_PACKAGE_DIRECTORY MATCHES " ")
    execute_process(COMMAND mktemp -d /tmp/qdv-rpm.XXXXXXXX OUTPUT_VARIABLE qdv_rpm_folder
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    file(MAKE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages")
    file(CREATE_LINK "${CPACK_PACKAGE_DIRECTORY}" "${qdv_rpm_folder}/packages" SYMBOLIC)
    file(WRITE "${qdv_rpm_link_record}" "${qdv_rpm_folder}/packages")
    set(CPACK_OUTPUT_FILE_PREFIX "${CPACK_PACKAGE_DIRECTORY}")
    set(CPACK_PACKAGE_DIRECTORY "${qdv_rpm_folder}/packages")
endif()
