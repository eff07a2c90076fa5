# Included, by the release set: adds the target qdv_source_archive, which
# makes QDV_SOURCE_ARCHIVE (qdv-<version>.tar.gz) and, with QDV_SIGNING_KEY,
# its signature (.asc); QDV_SOURCE_ARCHIVE_FILES lists what it makes, none
# when the sources are not a git checkout. Run as a script, makes the archive:
#
# cmake -DGIT=... -DSOURCE_DIR=... -DPREFIX=qdv-<version> -DOUTPUT=<file.tar.gz>
#       -P QdvSourceArchive.cmake
#
# The source archive: the files of SOURCE_DIR's last commit and the RPM recipe
# qdv.spec, made of packaging/rpm/qdv.spec.in, all in the folder PREFIX, dated by that commit, with modes 0644 and 0755 (git's
# own) whatever the umask or git settings, compressed without a name or a
# time. git fills in the commit's date where .gitattributes asks
# (export-subst), so that builds from the archive are dated as the
# checkout's. Changes not committed are not in it.
if(NOT CMAKE_SCRIPT_MODE_FILE)
    include_guard(GLOBAL)
    include(QdvSigning)
    set(QDV_SOURCE_ARCHIVE "${PROJECT_BINARY_DIR}/source/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz")
    set(QDV_SOURCE_ARCHIVE_FILES)
    find_package(Git QUIET)
    set(top "")
    if(Git_FOUND) # the checkout of these sources, not one they were unpacked in
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse
                                --show-toplevel
                        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT top STREQUAL "")
        file(REAL_PATH "${top}" top)
    endif()
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(NOT top STREQUAL source_dir)
        message(STATUS "The sources are not a git checkout: the release set has no source "
                       "archive")
        return()
    endif()
    qdv_openpgp_sign_command(sign "${QDV_SOURCE_ARCHIVE}")
    set(QDV_SOURCE_ARCHIVE_FILES "${QDV_SOURCE_ARCHIVE}")
    if(sign)
        list(APPEND QDV_SOURCE_ARCHIVE_FILES "${QDV_SOURCE_ARCHIVE}.asc")
    endif()
    add_custom_target(
        qdv_source_archive
        COMMAND "${CMAKE_COMMAND}" "-DGIT=${GIT_EXECUTABLE}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
                "-DPREFIX=${PROJECT_NAME}-${PROJECT_VERSION}" "-DOUTPUT=${QDV_SOURCE_ARCHIVE}"
                -P "${CMAKE_CURRENT_LIST_FILE}"
        ${sign}
        BYPRODUCTS ${QDV_SOURCE_ARCHIVE_FILES}
        COMMENT "Making the source archive ${QDV_SOURCE_ARCHIVE}"
        VERBATIM)
    return()
endif()
execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changes COMMAND_ERROR_IS_FATAL ANY)
if(NOT changes STREQUAL "")
    message(STATUS "The source archive holds the last commit, without the changes since:\n"
                   "${changes}")
endif()
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
# With the RPM recipe that rpmbuild -ta finds at its top, of this version and
# dated by the commit: the one file not of the commit.
string(REGEX REPLACE "^qdv-" "" version "${PREFIX}")
execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct
                OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SOURCE_DATE_EPOCH} "${commit_time}") # what string(TIMESTAMP) then gives
string(TIMESTAMP date "%a %b %d %Y" UTC)
file(READ "${SOURCE_DIR}/packaging/rpm/qdv.spec.in" rpm_recipe)
string(REPLACE "@VERSION@" "${version}" rpm_recipe "${rpm_recipe}")
string(REPLACE "@DATE@" "${date}" rpm_recipe "${rpm_recipe}")
set(rpm_recipe_file "${output_dir}/rpm/qdv.spec")
file(WRITE "${rpm_recipe_file}" "${rpm_recipe}")
execute_process(
    COMMAND "${GIT}" -C "${SOURCE_DIR}" -c tar.umask=022 -c core.autocrlf=false -c core.eol=lf
            archive --format=tar "--prefix=${PREFIX}/" "--add-file=${rpm_recipe_file}" HEAD
    COMMAND gzip -9 -n
    OUTPUT_FILE "${OUTPUT}.part"
    RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
    file(REMOVE "${OUTPUT}.part")
    message(FATAL_ERROR "git archive | gzip failed (${results})")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
