# cmake -DPACKAGE_DIRS=<dir>;... -DOUTPUT=<dir> -P QdvCollectReleaseSet.cmake
#
# Makes OUTPUT afresh from the packages in PACKAGE_DIRS and their SBOMs, with
# SHA256SUMS over all of them, sorted by name, in sha256sum's format. cpack's
# own .sha256 file per package stays behind: SHA256SUMS replaces them.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
set(names)
foreach(dir IN LISTS PACKAGE_DIRS)
    file(GLOB files "${dir}/*.tar.gz" "${dir}/*.zip" "${dir}/*.deb" "${dir}/*.rpm"
         "${dir}/*.cdx.json")
    if(NOT files)
        message(FATAL_ERROR "${dir} holds no package")
    endif()
    foreach(file IN LISTS files)
        get_filename_component(name "${file}" NAME)
        if(name IN_LIST names)
            message(FATAL_ERROR "Two targets make a package named ${name}")
        endif()
        list(APPEND names "${name}")
        file(COPY_FILE "${file}" "${OUTPUT}/${name}")
    endforeach()
endforeach()
list(SORT names)
set(sums)
foreach(name IN LISTS names)
    file(SHA256 "${OUTPUT}/${name}" hash)
    string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}/SHA256SUMS" "${sums}")
# Modes as in the packages, whatever the umask.
file(GLOB entries "${OUTPUT}/*")
file(CHMOD ${entries} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD "${OUTPUT}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
