# cmake -DBUILD_DIRS=<dir>;... -DOUTPUT=<dir> [-DFILES=<file>;...] -DPYTHON=...
#       -DVERSION=... -DDESCRIPTION=... -DMANIFEST=<qdv-build.json>
#       [-DIMAGE_WRITER=write_oci.py -DTARGETS=targets.json]
#       [-DMANIFEST_WRITER=manifests.py -DMSIINFO=...]
#       [-DINTOTO_WRITER=write_intoto.py -DSOURCE_DIR=<checkout> -DGIT=...]
#       [-DPROVENANCE_WRITER=write_provenance.py -DPROGRAMS=<program>;...]
#       [-DGPG=... -DKEY=<fingerprint> -DSIGNING_TIME=<seconds>] -P QdvCollectReleaseSet.cmake
#
# Makes OUTPUT afresh from the packages that each build in BUILD_DIRS made in
# its packages/ folder, as its qdv-build.json names them, each with its SBOM
# beside it, and FILES (the source archive and its signature), the container
# images that IMAGE_WRITER makes of the .tar.gz packages, with their SBOM, the winget
# and Scoop manifests that MANIFEST_WRITER makes from the MSI and the zip, with
# KEY the in-toto layout and links that INTOTO_WRITER makes of them all, and
# SHA256SUMS over all of them, sorted by name, in sha256sum's format. Only
# the named files are taken: whatever else a packages folder holds (an
# earlier version's package, cpack's own .sha256 files) stays behind. Every
# file is mode 0644 and the folder 0755, whatever the umask. With KEY,
# the statement and SHA256SUMS are signed (<file>.asc, QdvSignFile).
#
# A folder by OUTPUT's name is a whole release: the set is made and signed in
# a private folder beside it (.<name>.partial, mode 0700) and renamed to
# OUTPUT only once complete, and an earlier set is removed first, so that a
# run that fails or is killed part-way leaves nothing that looks published.
cmake_minimum_required(VERSION 3.25)
get_filename_component(parent "${OUTPUT}" DIRECTORY)
get_filename_component(release_name "${OUTPUT}" NAME)
set(staging "${parent}/.${release_name}.partial")
file(REMOVE_RECURSE "${OUTPUT}" "${staging}")
file(MAKE_DIRECTORY "${staging}")
file(CHMOD "${staging}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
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
            file(COPY_FILE "${dir}/packages/${name}" "${staging}/${name}")
        endforeach()
    endforeach()
endforeach()
foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    if(name IN_LIST names)
        message(FATAL_ERROR "A package has the name of ${file}")
    endif()
    list(APPEND names "${name}")
    file(COPY_FILE "${file}" "${staging}/${name}")
endforeach()
# The container images, of the programs and licences that the .tar.gz packages hold.
if(DEFINED IMAGE_WRITER)
    execute_process(COMMAND "${PYTHON}" -B "${IMAGE_WRITER}" --release-dir "${staging}"
                            --targets "${TARGETS}" --build-dir ${BUILD_DIRS}
                            --manifest "${MANIFEST}" --description "${DESCRIPTION}"
                    OUTPUT_VARIABLE images COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n$" "" images "${images}")
    string(REPLACE "\n" ";" images "${images}")
    list(APPEND names ${images})
endif()
# The package managers' manifests, made from the MSI and the zip collected.
if(DEFINED MANIFEST_WRITER AND names MATCHES "\\.msi(;|$)")
    execute_process(COMMAND "${PYTHON}" -B "${MANIFEST_WRITER}" write --release-dir "${staging}"
                            --version "${VERSION}" --description "${DESCRIPTION}"
                            --manifest "${MANIFEST}" --msiinfo "${MSIINFO}"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${PYTHON}" -B "${MANIFEST_WRITER}" names --manifest "${MANIFEST}"
                    OUTPUT_VARIABLE manifests COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n$" "" manifests "${manifests}")
    string(REPLACE "\n" ";" manifests "${manifests}")
    list(APPEND names ${manifests})
endif()
# The in-toto layout and links, of everything collected: signed by the publisher's key.
if(DEFINED INTOTO_WRITER AND DEFINED KEY)
    list(GET FILES 0 source_archive)
    execute_process(COMMAND "${PYTHON}" -B "${INTOTO_WRITER}" write --release-dir "${staging}"
                            --manifest "${MANIFEST}" --source-dir "${SOURCE_DIR}"
                            --targets "${TARGETS}" --build-dir ${BUILD_DIRS}
                            --source-archive "${source_archive}" --git "${GIT}" --gpg "${GPG}"
                            --key "${KEY}" --signing-time "${SIGNING_TIME}"
                    OUTPUT_VARIABLE chain COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n$" "" chain "${chain}")
    string(REPLACE "\n" ";" chain "${chain}")
    list(APPEND names ${chain})
endif()
# The provenance of everything collected so far, signed as SHA256SUMS is.
function(qdv_sign file)
    if(DEFINED KEY)
        execute_process(COMMAND "${CMAKE_COMMAND}" "-DGPG=${GPG}" "-DKEY=${KEY}"
                                "-DSIGNING_TIME=${SIGNING_TIME}" "-DFILE=${staging}/${file}"
                                -P "${CMAKE_CURRENT_LIST_DIR}/QdvSignFile.cmake"
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${file} is not signed (${result}): the release set is not "
                                "published; make it again once gpg can sign with ${KEY}")
        endif()
    endif()
endfunction()
if(DEFINED PROVENANCE_WRITER)
    execute_process(COMMAND "${PYTHON}" -B "${PROVENANCE_WRITER}" --release-dir "${staging}"
                            --manifest "${MANIFEST}" --build-dir ${BUILD_DIRS}
                            --program "${CMAKE_COMMAND}" "${PYTHON}" "${GPG}" ${PROGRAMS}
                    OUTPUT_VARIABLE provenance COMMAND_ERROR_IS_FATAL ANY)
    string(STRIP "${provenance}" provenance)
    qdv_sign("${provenance}")
    list(APPEND names "${provenance}")
    if(DEFINED KEY)
        list(APPEND names "${provenance}.asc")
    endif()
endif()
list(SORT names)
set(sums)
foreach(name IN LISTS names)
    file(SHA256 "${staging}/${name}" hash)
    string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${staging}/SHA256SUMS" "${sums}")
qdv_sign(SHA256SUMS)
file(GLOB entries "${staging}/*")
file(CHMOD ${entries} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD "${staging}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME "${staging}" "${OUTPUT}")
