# install() gives files explicit modes, but the directories it makes get what
# mkdir and the installer's umask leave (0750 under umask 027, say). These set
# 0755 instead, so that an install tree or a package is the same under any
# umask. Install scripts read this file, each time, so it has no include guard.

# qdv_set_directory_modes(<dir>...): 0755 for each <dir> that exists.
function(qdv_set_directory_modes)
    foreach(dir IN LISTS ARGN)
        if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
            file(CHMOD "${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        endif()
    endforeach()
endfunction()
