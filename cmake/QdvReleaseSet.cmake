# The release set (QDV_RELEASE_SET, the dist preset): every published target,
# that is every configure preset that inherits "published", built with its
# own preset and packaged, an SBOM beside each package, and all of it
# collected with one SHA256SUMS into QDV_RELEASE_SET_DIR, which holds nothing
# else. Its tests check that folder.
include_guard(GLOBAL)
include(QdvPresetBuild)
include(QdvSourceDate)

set(QDV_RELEASE_SET_DIR "${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}")

qdv_published_presets(published)
if(NOT published)
    message(FATAL_ERROR "No configure preset inherits \"published\": the release set is empty")
endif()

set(build_dirs)
set(target_projects)
foreach(preset IN LISTS published)
    set(build_dir "${PROJECT_BINARY_DIR}/targets/${preset}")
    qdv_add_preset_build(
        qdv_${preset}
        PRESET ${preset}
        BINARY_DIR "${build_dir}"
        CONFIGURE_ARGS -DQDV_SBOM=ON
        # No package of an earlier version may stay behind to be collected.
        INSTALL_COMMAND "${CMAKE_COMMAND}" -E rm -rf <BINARY_DIR>/packages
                COMMAND "${CMAKE_CPACK_COMMAND}" --config <BINARY_DIR>/CPackConfig.cmake
                        -B <BINARY_DIR>/packages)
    list(APPEND build_dirs "${build_dir}")
    list(APPEND target_projects qdv_${preset})
endforeach()

add_custom_target(
    release_set ALL
    COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIRS=${build_dirs}" "-DOUTPUT=${QDV_RELEASE_SET_DIR}"
            -P "${CMAKE_CURRENT_LIST_DIR}/QdvCollectReleaseSet.cmake"
    DEPENDS ${target_projects}
    COMMENT "Collecting the release set in ${QDV_RELEASE_SET_DIR}"
    VERBATIM)

include(CTest)
if(NOT BUILD_TESTING)
    return()
endif()
find_program(QDV_SHA256SUM sha256sum REQUIRED)
find_program(QDV_NODE node)
find_program(QDV_NPM npm)
if(QDV_NODE)
    execute_process(COMMAND "${QDV_NODE}" --version OUTPUT_VARIABLE node_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
string(REGEX REPLACE "^v" "" node_version "${node_version}")
if(NOT QDV_NPM OR node_version VERSION_LESS 20.18)
    message(FATAL_ERROR "Checking the SBOMs needs Node.js 20.18 or later with npm (found: "
                        "'${node_version}'); Debian 12's own nodejs is older")
endif()

set(tools_dir "${PROJECT_BINARY_DIR}/sbom-tools")
add_test(NAME release-set.sbom-tools
         COMMAND "${CMAKE_COMMAND}" "-DNPM=${QDV_NPM}" "-DDIR=${tools_dir}"
                 -P "${PROJECT_SOURCE_DIR}/tests/sbom/install.cmake")
set_tests_properties(release-set.sbom-tools PROPERTIES FIXTURES_SETUP sbom-tools)
add_test(NAME release-set.checksums
         COMMAND "${QDV_SHA256SUM}" --check --strict SHA256SUMS
         WORKING_DIRECTORY "${QDV_RELEASE_SET_DIR}")
# What the folder must hold comes from the table of targets, not from what was
# built: a target that was not built is missed.
include(QdvChecks)
find_program(QDV_READELF readelf REQUIRED)
find_program(QDV_RPM2CPIO rpm2cpio REQUIRED)
qdv_add_check(release-set.contents release_set --dir "${QDV_RELEASE_SET_DIR}"
              --targets "${PROJECT_SOURCE_DIR}/cmake/targets.json"
              --presets "${PROJECT_SOURCE_DIR}/CMakePresets.json" --version ${PROJECT_VERSION}
              --readelf "${QDV_READELF}" --rpm2cpio "${QDV_RPM2CPIO}")
add_test(NAME release-set.sboms
         COMMAND "${CMAKE_COMMAND}" "-DDIR=${QDV_RELEASE_SET_DIR}" "-DNODE=${QDV_NODE}"
                 "-DTOOLS_DIR=${tools_dir}" "-DWORK_DIR=${PROJECT_BINARY_DIR}/release-set-check"
                 "-DSOURCE_DATE_EPOCH=${QDV_SOURCE_DATE_EPOCH}"
                 -P "${PROJECT_SOURCE_DIR}/tests/check_release_set.cmake")
set_tests_properties(release-set.sboms PROPERTIES FIXTURES_REQUIRED sbom-tools)
