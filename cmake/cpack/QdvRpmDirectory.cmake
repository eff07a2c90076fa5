# Included by cpack's project settings for each generator. CPack's RPM
# generator refuses a packaging folder whose path holds a space (rpmbuild's
# macros split it), and rpm reads a quote as a pattern's, so an RPM of a build
# folder named otherwise than in plain ASCII letters, digits and ._/+- is made
# through a short link to it in a private folder of /tmp, made for it: the
# staging tree stays in the build folder, and the package lands where cpack
# was told. cpack copies the package out through the link after its last
# script, so the link goes once cpack has ended: a helper started here
# waits for the lock that cpack holds until then, and removes the folder.
#
# cmake -DFOLDER=<the folder> -P QdvRpmDirectory.cmake is that helper.
if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT FOLDER MATCHES "^/tmp/qdv-rpm\\.[A-Za-z0-9]+$")
        message(FATAL_ERROR "FOLDER must be a folder this file made, not '${FOLDER}'")
    endif()
    file(LOCK "${FOLDER}/cpack.lock")
    file(REMOVE_RECURSE "${FOLDER}")
    return()
endif()
if(CPACK_GENERATOR STREQUAL "RPM" AND NOT CPACK_PACKAGE_DIRECTORY MATCHES "^[A-Za-z0-9_./+-]+$")
    execute_process(COMMAND mktemp -d /tmp/qdv-rpm.XXXXXXXX OUTPUT_VARIABLE qdv_rpm_folder
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    file(LOCK "${qdv_rpm_folder}/cpack.lock" GUARD PROCESS)
    execute_process(COMMAND sh -c "\"$0\" -DFOLDER=\"$1\" -P \"$2\" </dev/null >/dev/null 2>&1 &"
                            "${CMAKE_COMMAND}" "${qdv_rpm_folder}" "${CMAKE_CURRENT_LIST_FILE}"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(MAKE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}")
    file(CREATE_LINK "${CPACK_PACKAGE_DIRECTORY}" "${qdv_rpm_folder}/packages" SYMBOLIC)
    set(CPACK_OUTPUT_FILE_PREFIX "${CPACK_PACKAGE_DIRECTORY}")
    set(CPACK_PACKAGE_DIRECTORY "${qdv_rpm_folder}/packages")
endif()
