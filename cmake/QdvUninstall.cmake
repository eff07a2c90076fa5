# cmake [-DBUILD_DIR=<build tree>] -P cmake/QdvUninstall.cmake
#
# Undoes the last `cmake --install` of BUILD_DIR (by default build/release):
# removes each file that install_record.txt lists, then each directory that
# the install made, if nothing else has been put there since. The record
# holds DESTDIR already, so none needs to be given again.
if(NOT BUILD_DIR)
    set(BUILD_DIR build/release)
endif()
set(record "${BUILD_DIR}/install_record.txt")
if(NOT EXISTS "${record}")
    message(FATAL_ERROR "${record} does not exist: nothing was installed from ${BUILD_DIR}")
endif()
file(STRINGS "${record}" entries)
foreach(entry IN LISTS entries)
    if(entry MATCHES "/$")
        file(GLOB left LIST_DIRECTORIES true "${entry}*")
        if(left)
            message(STATUS "Keeping ${entry}: it holds more than qdv put there")
        elseif(IS_DIRECTORY "${entry}")
            file(REMOVE_RECURSE "${entry}") # empty, as just seen
            message(STATUS "Removed ${entry}")
        endif()
    elseif(EXISTS "${entry}" OR IS_SYMLINK "${entry}")
        file(REMOVE "${entry}")
        message(STATUS "Removed ${entry}")
    endif()
endforeach()
file(REMOVE "${record}")
