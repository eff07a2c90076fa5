# Run by cpack after it has made a .deb, a .tar.gz or a .zip: the published
# package is made again, in its place, from the tree that cpack staged for it
# (packaging/write_package.py), by dpkg-deb or bsdtar, so that its bytes are
# the same for any builder, filesystem, umask and time zone.
if(NOT QDV_PYTHON3)
    message(STATUS "python3 not found: the ${CPACK_GENERATOR} package is CPack's")
    return()
elseif(CPACK_GENERATOR STREQUAL "DEB")
    find_program(QDV_DPKG_DEB dpkg-deb)
    set(tool "--dpkg-deb=${QDV_DPKG_DEB}")
    if(NOT QDV_DPKG_DEB)
        message(STATUS "dpkg-deb not found: the .deb is CPack's, its control archive in gzip")
        return()
    endif()
else()
    find_program(QDV_BSDTAR bsdtar)
    set(tool "--bsdtar=${QDV_BSDTAR}")
    if(NOT QDV_BSDTAR)
        message(STATUS "bsdtar not found (Debian package libarchive-tools): the archives record "
                       "the builder as the owner of their files")
        return()
    endif()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(
        COMMAND "${QDV_PYTHON3}" -B "${CMAKE_CURRENT_LIST_DIR}/../../packaging/write_package.py"
                --generator "${CPACK_GENERATOR}" --tree "${CPACK_TEMPORARY_DIRECTORY}"
                --output "${package}" --source-date-epoch "$ENV{SOURCE_DATE_EPOCH}" "${tool}"
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
