# Run by cpack after it has made a .deb. CPack compresses the control archive
# with gzip whatever the data's compression; dpkg-deb builds the package again
# with both in xz. It honours SOURCE_DATE_EPOCH, so the result is reproducible.
include("${CMAKE_CURRENT_LIST_DIR}/../scripts/QdvDirectoryModes.cmake")
find_program(QDV_DPKG_DEB dpkg-deb)
if(NOT QDV_DPKG_DEB)
    message(STATUS "dpkg-deb not found: the control archive of the .deb stays gzip-compressed")
    return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND "${QDV_DPKG_DEB}" --raw-extract "${package}" "${tree}"
                    COMMAND_ERROR_IS_FATAL ANY)
    qdv_set_tree_modes("${tree}") # made under the umask
    execute_process(COMMAND "${QDV_DPKG_DEB}" --root-owner-group -Zxz -z9 --build "${tree}"
                            "${package}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
