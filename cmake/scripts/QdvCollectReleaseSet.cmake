# cmake -DBUILD_DIRS=<dir>;... -DOUTPUT=<dir> [-DFILES=<file>;...] -DPYTHON=...
#       -DVERSION=... -DDESCRIPTION=... -DMANIFEST=<qdv-build.json>
#       -DIMAGE_WRITER=write_oci.py -DTARGETS=targets.json
#       [-DMANIFEST_WRITER=manifests.py -DMSIINFO=...] -P QdvCollectReleaseSet.cmake
#
# Makes OUTPUT afresh from the packages that each build in BUILD_DIRS made in
# its packages/ folder, as its qdv-build.json names them, each with its SBOM
# beside it, and FILES (the source archive and its signature), the container
# images that IMAGE_WRITER makes of the .tar.gz packages, with their SBOM, the winget
# and Scoop manifests that MANIFEST_WRITER makes from the MSI and the zip, with
# SHA256SUMS over all of them, sorted by name, in sha256sum's format. Only
# the named files are taken: whatever else a packages folder holds (an
# earlier version's package, cpack's own .sha256 files) stays behind. Every
# file is mode 0644 and the folder 0755, whatever the umask.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
set(names)
foreach(dir IN LISTS BUILD_DIRS)
    if(NOT EXISTS "${dir}/qdv-build.json")
        message(FATAL_ERROR "${dir} has no qdv-build.json: it is not a build of qdv")
    endif()
    file(READ "${dir}/qdv-build.json" manifest)
    string(JSON generators LENGTH "${manifest}" packages)
    if(generators EQUAL 0)
        message(FATAL_ERROR "${dir}/qdv-build.json names no package")
    endif()
    math(EXPR last "${generators} - 1")
    foreach(index RANGE ${last})
        string(JSON generator MEMBER "${manifest}" packages ${index})
        string(JSON package GET "${manifest}" packages ${generator})
        foreach(name "${package}" "${package}.cdx.json")
            if(NOT EXISTS "${dir}/packages/${name}")
                message(FATAL_ERROR "${dir}/packages lacks ${name}")
            endif()
            if(name IN_LIST names)
                message(FATAL_ERROR "Two targets make a file named ${name}")
            endif()
            list(APPEND names "${name}")
            file(COPY_FILE "${dir}/packages/${name}" "${OUTPUT}/${name}")
        endforeach()
    endforeach()
endforeach()
foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    if(name IN_LIST names)
        message(FATAL_ERROR "A package has the name of ${file}")
    endif()
    list(APPEND names "${name}")
    file(COPY_FILE "${file}" "${OUTPUT}/${name}")
endforeach()
# The container images, of the programs and licences that the .tar.gz packages hold.
execute_process(COMMAND "${PYTHON}" -B "${IMAGE_WRITER}" --release-dir "${OUTPUT}"
                        --targets "${TARGETS}" --build-dir ${BUILD_DIRS} --manifest "${MANIFEST}"
                        --description "${DESCRIPTION}"
                OUTPUT_VARIABLE images COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" images "${images}")
string(REPLACE "\n" ";" images "${images}")
list(APPEND names ${images})
# The package managers' manifests, made from the MSI and the zip collected.
if(DEFINED MANIFEST_WRITER AND names MATCHES "\\.msi(;|$)")
    execute_process(COMMAND "${PYTHON}" -B "${MANIFEST_WRITER}" write --release-dir "${OUTPUT}"
                            --version "${VERSION}" --description "${DESCRIPTION}"
                            --manifest "${MANIFEST}" --msiinfo "${MSIINFO}"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${MANIFEST}" release_manifest)
    string(JSON package_id GET "${release_manifest}" publisher QDV_WINGET_PACKAGE_ID)
    execute_process(COMMAND "${PYTHON}" -B "${MANIFEST_WRITER}" names --package-id "${package_id}"
                    OUTPUT_VARIABLE manifests COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n$" "" manifests "${manifests}")
    string(REPLACE "\n" ";" manifests "${manifests}")
    list(APPEND names ${manifests})
endif()
list(SORT names)
set(sums)
foreach(name IN LISTS names)
    file(SHA256 "${OUTPUT}/${name}" hash)
    string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}/SHA256SUMS" "${sums}")
file(GLOB entries "${OUTPUT}/*")
file(CHMOD ${entries} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD "${OUTPUT}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
