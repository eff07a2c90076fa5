# cmake [-DBUILD_DIR=<build tree>] -P cmake/scripts/QdvUninstall.cmake
#
# Undoes every `cmake --install` of BUILD_DIR (by default build/release)
# since the last undo, whatever the prefix and DESTDIR, from its install
# record (QdvInstallRecord.cmake): removes each file the installs wrote,
# unless it has changed since, then each folder they made, once it is empty.
# What the user put there stays, and so does every folder that was there
# before, and whatever a path reaches through a symlink that was not there
# when it was installed.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/QdvInstallRecord.cmake")
if(NOT BUILD_DIR)
    set(BUILD_DIR build/release)
endif()
set(record "${BUILD_DIR}/install_record.txt")
if(NOT EXISTS "${record}")
    message(FATAL_ERROR "${record} does not exist: nothing was installed from ${BUILD_DIR} "
                        "since it was last undone")
endif()
qdv_read_install_record("${record}" files hashes directories)
foreach(file hash IN ZIP_LISTS files hashes)
    qdv_resolved_path(now "${file}")
    if(NOT now STREQUAL file)
        message(STATUS "Keeping ${file}: a folder on its path is a symlink now, to ${now}")
    elseif(IS_SYMLINK "${file}" OR IS_DIRECTORY "${file}")
        message(STATUS "Keeping ${file}: qdv installed a file there, not this")
    elseif(EXISTS "${file}")
        file(SHA256 "${file}" now)
        if(now STREQUAL hash)
            file(REMOVE "${file}")
            message(STATUS "Removed ${file}")
        else()
            message(STATUS "Keeping ${file}: it has changed since qdv installed it")
        endif()
    endif()
endforeach()
# The deepest first: a folder sorts after every folder that holds it.
list(SORT directories ORDER DESCENDING)
foreach(directory IN LISTS directories)
    qdv_resolved_path(now "${directory}")
    if(NOT now STREQUAL directory)
        message(STATUS "Keeping ${directory}: a folder on its path is a symlink now, to ${now}")
    elseif(IS_DIRECTORY "${directory}" AND NOT IS_SYMLINK "${directory}")
        file(GLOB left LIST_DIRECTORIES true "${directory}/*")
        if(left)
            message(STATUS "Keeping ${directory}: it holds more than qdv put there")
        else()
            file(REMOVE_RECURSE "${directory}") # empty, as just seen
            message(STATUS "Removed ${directory}")
        endif()
    endif()
endforeach()
file(REMOVE "${record}")
