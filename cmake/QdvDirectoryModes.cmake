# install() gives files explicit modes, but the directories it makes get what
# mkdir and the installer's umask leave (0750 under umask 027, say), and so do
# the ones dpkg-deb makes when the .deb is rebuilt. These functions set 0755
# instead, so that an install tree or a package is the same under any umask.
# cpack reads this file once per package, so it has no include guard.

macro(qdv_directory_mode var)
    set(${var} OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
               WORLD_EXECUTE)
endmacro()

# qdv_set_tree_modes(<root>): <root> and every directory below it get 0755.
function(qdv_set_tree_modes root)
    qdv_directory_mode(mode)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
    foreach(entry IN ITEMS "${root}" LISTS entries)
        if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
            file(CHMOD "${entry}" DIRECTORY_PERMISSIONS ${mode})
        endif()
    endforeach()
endfunction()

# qdv_install_directory_modes(BEGIN|END <destination>...): called before and
# after the install rules with the destinations they use. At install time
# BEGIN notes which of those directories, and of their parents, do not exist
# yet, and END gives each that the install made 0755. Directories that were
# there before (/usr/local/share/man, say) keep their own modes.
function(qdv_install_directory_modes step)
    if(step STREQUAL "BEGIN")
        set(destinations "${ARGN}")
        install(CODE "
            set(qdv_made_directories)
            foreach(destination IN ITEMS ${destinations})
                set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${destination}\")
                while(NOT EXISTS \"\${path}\")
                    list(APPEND qdv_made_directories \"\${path}\")
                    get_filename_component(path \"\${path}\" DIRECTORY)
                endwhile()
            endforeach()
            list(REMOVE_DUPLICATES qdv_made_directories)" ALL_COMPONENTS)
    elseif(step STREQUAL "END")
        qdv_directory_mode(mode)
        install(CODE "
            foreach(path IN LISTS qdv_made_directories)
                if(IS_DIRECTORY \"\${path}\")
                    file(CHMOD \"\${path}\" DIRECTORY_PERMISSIONS ${mode})
                endif()
            endforeach()" ALL_COMPONENTS)
    else()
        message(FATAL_ERROR "qdv_install_directory_modes: BEGIN or END, not '${step}'")
    endif()
endfunction()
