# Run by cpack after it has made a .deb. CPack compresses the control archive
# with gzip whatever the data's compression; dpkg-deb builds the package again
# with both in xz. It only lowers later times to SOURCE_DATE_EPOCH, so every
# entry, ./ included, is dated by it first. CPack's Installed-Size counts what
# the filesystem gives each folder (4 KiB on ext4, nothing on tmpfs); it is
# counted again as dpkg-gencontrol counts it: each file's size in KiB, rounded
# up, and 1 for each folder.
include("${CMAKE_CURRENT_LIST_DIR}/../scripts/QdvDirectoryModes.cmake")
find_program(QDV_DPKG_DEB dpkg-deb)
find_program(QDV_FIND find REQUIRED)
find_program(QDV_TOUCH touch REQUIRED)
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
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
    set(size 1) # the tree's root, ./
    foreach(entry IN LISTS entries)
        string(FIND "${entry}/" "${tree}/DEBIAN/" control_file)
        if(control_file EQUAL 0)
            continue()
        elseif(IS_SYMLINK "${entry}")
            file(READ_SYMLINK "${entry}" target)
            string(LENGTH "${target}" bytes)
        elseif(IS_DIRECTORY "${entry}")
            math(EXPR size "${size} + 1")
            continue()
        else()
            file(SIZE "${entry}" bytes)
        endif()
        math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endforeach()
    file(READ "${tree}/DEBIAN/control" control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control
           "${control}")
    if(NOT control MATCHES "\nInstalled-Size: ${size}\n")
        message(FATAL_ERROR "${package}: no Installed-Size in its control file:\n${control}")
    endif()
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    execute_process(COMMAND "${QDV_FIND}" "${tree}" -exec "${QDV_TOUCH}" --no-dereference
                            "--date=@$ENV{SOURCE_DATE_EPOCH}" "{}" +
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${QDV_DPKG_DEB}" --root-owner-group -Zxz -z9 --build "${tree}"
                            "${package}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
