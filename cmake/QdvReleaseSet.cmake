# The release set (QDV_RELEASE_SET, the dist preset): every published target,
# that is every entry of cmake/targets.json, built with the target preset and
# packaged, an SBOM beside each package, and all of it
# collected with one SHA256SUMS into QDV_RELEASE_SET_DIR, which holds nothing
# else. Its tests check that folder.
include_guard(GLOBAL)
include(QdvPresetBuild)
include(QdvTargets)
include(QdvSourceDate)
include(QdvSigning)
include(QdvSourceArchive)

set(QDV_RELEASE_SET_DIR "${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}")

# Its own manifest: the publisher, commit and source date that the writers of
# the manifests and the checks of the set read.
qdv_build_manifest(manifest)
qdv_write_if_changed("${QDV_BUILD_MANIFEST}" "${manifest}\n")

qdv_target_names(published)
if(NOT published)
    message(FATAL_ERROR "cmake/targets.json has no entry: the release set is empty")
endif()

# In a -C script, as the publisher's: on a command line ExternalProject would
# replace <SOURCE_DIR> and its like in a path.
set(signing_cache "cmake_policy(VERSION 3.25)\n")
foreach(setting IN LISTS QDV_SIGNING_SETTINGS)
    qdv_quote_cmake(quoted "${${setting}}")
    string(APPEND signing_cache "set(${setting} ${quoted} CACHE STRING \"\" FORCE)\n")
endforeach()
set(signing_settings "${PROJECT_BINARY_DIR}/signing-settings.cmake")
qdv_write_if_changed("${signing_settings}" "${signing_cache}")
set(build_dirs)
set(target_projects)
foreach(entry IN LISTS published)
    set(build_dir "${PROJECT_BINARY_DIR}/targets/${entry}")
    qdv_add_preset_build(
        qdv_${entry}
        ENTRY ${entry}
        BINARY_DIR "${build_dir}"
        CONFIGURE_ARGS -DQDV_SBOM=ON -C "${signing_settings}"
        # No package of an earlier version may stay behind to be collected.
        INSTALL_COMMAND "${CMAKE_COMMAND}" -E rm -rf <BINARY_DIR>/packages
                COMMAND "${CMAKE_CPACK_COMMAND}" --config <BINARY_DIR>/CPackConfig.cmake
                        -B <BINARY_DIR>/packages)
    ExternalProject_Add_StepDependencies(qdv_${entry} configure "${signing_settings}")
    list(APPEND build_dirs "${build_dir}")
    list(APPEND target_projects qdv_${entry})
endforeach()

if(QDV_SOURCE_ARCHIVE_FILES)
    list(APPEND target_projects qdv_source_archive)
endif()
# winget's and Scoop's manifests, written from the MSI and the zip collected.
find_program(QDV_PYTHON3 python3 HINTS /usr/bin REQUIRED)
find_program(QDV_MSIINFO msiinfo)
set(QDV_MANIFEST_WRITER "${PROJECT_SOURCE_DIR}/packaging/windows/manifests.py")
execute_process(COMMAND "${QDV_PYTHON3}" -B "${QDV_MANIFEST_WRITER}" names
                        --manifest "${QDV_BUILD_MANIFEST}"
                OUTPUT_VARIABLE QDV_MANIFESTS COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" QDV_MANIFESTS "${QDV_MANIFESTS}")
string(REPLACE "\n" ";" QDV_MANIFESTS "${QDV_MANIFESTS}")
set(manifest_writer)
if(QDV_MSIINFO)
    set(manifest_writer "-DMANIFEST_WRITER=${QDV_MANIFEST_WRITER}" "-DMSIINFO=${QDV_MSIINFO}")
else()
    message(STATUS "msiinfo not found (Debian: msitools): the release set has no winget or "
                   "Scoop manifest")
endif()

# The in-toto layout and links of a signed set, made of what it collects.
set(QDV_INTOTO_FILES)
set(intoto_writer)
if(QDV_OPENPGP_SIGNING AND QDV_SOURCE_ARCHIVE_FILES)
    set(writer "${PROJECT_SOURCE_DIR}/packaging/write_intoto.py")
    execute_process(COMMAND "${QDV_PYTHON3}" -B "${writer}" names
                            --targets "${PROJECT_SOURCE_DIR}/cmake/targets.json"
                            --version "${PROJECT_VERSION}" --key "${QDV_SIGNING_FINGERPRINT}"
                    OUTPUT_VARIABLE QDV_INTOTO_FILES ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "A signed release set holds its in-toto layout and links, which "
                            "${QDV_PYTHON3} cannot write (Debian: in-toto):\n${errors}")
    endif()
    string(REGEX REPLACE "\n$" "" QDV_INTOTO_FILES "${QDV_INTOTO_FILES}")
    string(REPLACE "\n" ";" QDV_INTOTO_FILES "${QDV_INTOTO_FILES}")
    set(intoto_writer "-DINTOTO_WRITER=${writer}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
                      "-DGIT=${GIT_EXECUTABLE}")
endif()

# The container images, of the packages collected.
set(QDV_IMAGE_WRITER "${PROJECT_SOURCE_DIR}/packaging/write_oci.py")
# The provenance statement names the Debian packages of what ran: the
# builds' own tools it finds in their trees; these are the ones that cpack's
# scripts and the SBOM writer find by name (cpack/QdvWritePackage.cmake,
# packaging/package_files.py) and the manifests' writer is given.
set(provenance_programs)
foreach(tool IN ITEMS dpkg-deb bsdtar msiextract dpkg-query msiinfo)
    string(MAKE_C_IDENTIFIER "QDV_PROVENANCE_${tool}" variable)
    find_program(${variable} ${tool})
    if(${variable})
        list(APPEND provenance_programs "${${variable}}")
    endif()
endforeach()
# Signed where it is collected, and in place only once whole.
qdv_openpgp_sign_settings(sign_sums)
add_custom_target(
    release_set ALL
    COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIRS=${build_dirs}" "-DOUTPUT=${QDV_RELEASE_SET_DIR}"
            "-DFILES=${QDV_SOURCE_ARCHIVE_FILES}" "-DPYTHON=${QDV_PYTHON3}"
            "-DVERSION=${PROJECT_VERSION}" "-DDESCRIPTION=${PROJECT_DESCRIPTION}"
            "-DMANIFEST=${QDV_BUILD_MANIFEST}" "-DIMAGE_WRITER=${QDV_IMAGE_WRITER}"
            "-DTARGETS=${PROJECT_SOURCE_DIR}/cmake/targets.json" ${manifest_writer} ${intoto_writer}
            "-DPROVENANCE_WRITER=${PROJECT_SOURCE_DIR}/packaging/write_provenance.py"
            "-DPROGRAMS=${provenance_programs}" ${sign_sums}
            -P "${CMAKE_CURRENT_LIST_DIR}/scripts/QdvCollectReleaseSet.cmake"
    DEPENDS ${target_projects}
    COMMENT "Collecting the release set in ${QDV_RELEASE_SET_DIR}"
    VERBATIM)

include(CTest)
if(NOT BUILD_TESTING)
    return()
endif()
include(QdvChecks)

if(QDV_PUBLISHER_PLACEHOLDERS)
    list(JOIN QDV_PUBLISHER_PLACEHOLDERS ", " placeholders)
    message(STATUS "The release set names a placeholder publisher (${placeholders}): "
                   "HACKING.md, Releases, says how to set them")
endif()

# The packages and SBOMs against this build's publisher settings and commit.
set(target_dirs)
foreach(entry IN LISTS published)
    list(APPEND target_dirs "${PROJECT_BINARY_DIR}/targets/${entry}")
endforeach()
set(release_check_args --release-set "${QDV_RELEASE_SET_DIR}" --targets ${target_dirs}
                       --cmake "${CMAKE_COMMAND}" --publisher "${QDV_BUILD_MANIFEST}"
                       --version "${PROJECT_VERSION}")
qdv_add_check(release-set.sboms sbom ${release_check_args} --commit "${QDV_SOURCE_COMMIT}"
              --source-date-epoch "${QDV_SOURCE_DATE_EPOCH}"
              --work-dir "${PROJECT_BINARY_DIR}/release-set-sboms")
qdv_add_check(release-set.packages package ${release_check_args}
              --work-dir "${PROJECT_BINARY_DIR}/release-set-packages")

# The CycloneDX schema, with the CycloneDX library: Node.js 20.18 or later
# and its modules from npm's cache, or skipped, saying so (an error under CI).
find_program(QDV_NODE node)
find_program(QDV_NPM npm)
set(node_version "")
if(QDV_NODE)
    execute_process(COMMAND "${QDV_NODE}" --version OUTPUT_VARIABLE node_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "^v" "" node_version "${node_version}")
endif()
if(NOT QDV_NPM OR node_version VERSION_LESS 20.18)
    string(CONCAT reason "validating the SBOMs against the CycloneDX schema needs Node.js 20.18 "
           "or later with npm (found: '${node_version}', and Debian 12's nodejs is 18): install "
           "it from https://nodejs.org/, and once online put tests/sbom's modules into npm's "
           "cache with npm ci in a copy of tests/sbom")
else()
    # The validator's modules, from npm's cache, now: a skip is then said when configuring.
    set(validator "${CMAKE_COMMAND}" "-DNODE=${QDV_NODE}" "-DNPM=${QDV_NPM}"
                  "-DDIR=${PROJECT_BINARY_DIR}/sbom-tools")
    execute_process(COMMAND ${validator} -DACTION=install
                            -P "${PROJECT_SOURCE_DIR}/tests/sbom/validate.cmake"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "\n.*" "" reason "${output}")
    if(NOT result EQUAL 0 AND reason STREQUAL "")
        set(reason "installing the CycloneDX validator's modules failed (${result})")
    elseif(result EQUAL 0)
        set(reason "")
        add_test(NAME release-set.sbom-schema
                 COMMAND ${validator} "-DRELEASE_DIR=${QDV_RELEASE_SET_DIR}" -DACTION=validate
                         -P "${PROJECT_SOURCE_DIR}/tests/sbom/validate.cmake")
    endif()
endif()
if(NOT reason STREQUAL "")
    if("$ENV{CI}" STREQUAL "true")
        message(FATAL_ERROR "CI=true, but release-set.sbom-schema cannot run: ${reason}")
    endif()
    qdv_add_skipped_test(release-set.sbom-schema "${reason}")
endif()

# The source archive and the signatures are in the set too.
set(also)
foreach(name IN LISTS QDV_SOURCE_ARCHIVE_FILES)
    get_filename_component(name "${name}" NAME)
    list(APPEND also --also "${name}")
endforeach()
list(APPEND also --also ${PROJECT_NAME}-${PROJECT_VERSION}.provenance.json)
if(QDV_OPENPGP_SIGNING)
    list(APPEND also --also SHA256SUMS.asc
                     --also ${PROJECT_NAME}-${PROJECT_VERSION}.provenance.json.asc)
endif()
foreach(name IN LISTS QDV_MANIFESTS QDV_INTOTO_FILES)
    list(APPEND also --also "${name}")
endforeach()
# The manifests against the schemas, the MSI and the zip they name.
qdv_add_check(release-set.manifests manifests --dir "${QDV_RELEASE_SET_DIR}"
              --schemas "${PROJECT_SOURCE_DIR}/tests/schemas" --publisher "${QDV_BUILD_MANIFEST}"
              --version "${PROJECT_VERSION}" --msiinfo "${QDV_MSIINFO}")
# The provenance statement against the manifest, the targets' builds, dpkg
# and SHA256SUMS, and its signature against the key in gpg's keyring.
set(provenance_key)
if(QDV_OPENPGP_SIGNING)
    set(provenance_key --key "${QDV_SIGNING_FINGERPRINT}" --gpg "${QDV_GPG}")
endif()
qdv_add_check(release-set.provenance provenance --dist-tree "${PROJECT_BINARY_DIR}"
              --work-dir "${PROJECT_BINARY_DIR}/release-set-provenance" --cmake "${CMAKE_COMMAND}"
              ${provenance_key})
# What the folder must hold comes from the table of targets, not from what was
# built: a target that was not built is missed.
find_program(QDV_READELF readelf REQUIRED)
qdv_add_check(release-set.contents release_set --dir "${QDV_RELEASE_SET_DIR}"
              --targets "${PROJECT_SOURCE_DIR}/cmake/targets.json"
              --version ${PROJECT_VERSION}
              --readelf "${QDV_READELF}" --cmake "${CMAKE_COMMAND}" ${also})

# The in-toto chain, verified as the README says with the publisher's key.
if(QDV_INTOTO_FILES)
    find_program(QDV_INTOTO_VERIFY in-toto-verify)
    find_program(QDV_FAKETIME faketime)
    qdv_missing_packages(missing "verifying the release's in-toto chain"
                         QDV_INTOTO_VERIFY=in-toto QDV_FAKETIME=faketime)
    if(missing)
        qdv_add_skipped_test(release-set.in-toto "${missing}")
    else()
        qdv_add_check(release-set.in-toto intoto_chain --set "${QDV_RELEASE_SET_DIR}"
                      --export-key "${QDV_SIGNING_FINGERPRINT}"
                      --readme "${PROJECT_SOURCE_DIR}/README.md"
                      --work-dir "${PROJECT_BINARY_DIR}/release-set-in-toto"
                      --faketime "${QDV_FAKETIME}")
    endif()
endif()

# The container images: each platform's taken out, unpacked and run under its
# emulator; and the host's from a registry and from podman load, run by podman.
find_program(QDV_SKOPEO skopeo)
find_program(QDV_UMOCI umoci)
find_program(QDV_PODMAN podman)
find_program(QDV_DOCKER_REGISTRY docker-registry)
set(oci_args --release-dir "${QDV_RELEASE_SET_DIR}" --version "${PROJECT_VERSION}"
             --skopeo "${QDV_SKOPEO}")
# Each mode of the check and the programs it runs, each in the Debian package of its name.
set(oci_tests images "QDV_SKOPEO=skopeo QDV_UMOCI=umoci"
              registry "QDV_SKOPEO=skopeo QDV_PODMAN=podman QDV_DOCKER_REGISTRY=docker-registry")
while(oci_tests)
    list(POP_FRONT oci_tests mode needs)
    string(REPLACE " " ";" needs "${needs}")
    qdv_missing_packages(missing "testing the container images" ${needs})
    if(missing)
        if("$ENV{CI}" STREQUAL "true")
            message(FATAL_ERROR "CI=true, but release-set.oci-${mode} is not run: ${missing}")
        endif()
        qdv_add_skipped_test(release-set.oci-${mode} "${missing}")
    else()
        qdv_add_check(release-set.oci-${mode} oci_image ${mode} ${oci_args}
                      --work-dir "${PROJECT_BINARY_DIR}/release-set-oci-${mode}"
                      --targets "${PROJECT_SOURCE_DIR}/cmake/targets.json"
                      --publisher "${QDV_BUILD_MANIFEST}" --umoci "${QDV_UMOCI}"
                      --cmake "${CMAKE_COMMAND}" --podman "${QDV_PODMAN}"
                      --registry "${QDV_DOCKER_REGISTRY}"
                      --readme "${PROJECT_SOURCE_DIR}/README.md")
        set_tests_properties(release-set.oci-${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
    endif()
endwhile()
