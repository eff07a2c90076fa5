# QDV_SOURCE_DATE_EPOCH and QDV_SOURCE_DATE (YYYY-MM-DD), which date the
# documents and the packages, and QDV_SOURCE_COMMIT, the commit built (empty
# outside a git checkout or source archive), which the SBOMs name.
include_guard(GLOBAL)

# The time of the last commit unless SOURCE_DATE_EPOCH says otherwise: two
# builds of one commit then date their files alike. In a source archive git
# has written that time here (export-subst in .gitattributes), and it wins
# over the history of any checkout the archive was unpacked in.
set(qdv_archived_source_date "$Format:%ct$")
set(qdv_archived_commit "$Format:%H$")
set(QDV_SOURCE_COMMIT "")
find_package(Git QUIET)
if(qdv_archived_commit MATCHES "^[0-9a-f]+$")
    set(QDV_SOURCE_COMMIT "${qdv_archived_commit}")
elseif(Git_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse HEAD
                    OUTPUT_VARIABLE QDV_SOURCE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(QDV_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
set(qdv_source_date_from "SOURCE_DATE_EPOCH")
if(QDV_SOURCE_DATE_EPOCH STREQUAL "")
    set(qdv_source_date_from "The source date (the last commit's time)")
endif()
if(QDV_SOURCE_DATE_EPOCH STREQUAL "" AND qdv_archived_source_date MATCHES "^[0-9]+$")
    set(QDV_SOURCE_DATE_EPOCH "${qdv_archived_source_date}")
elseif(QDV_SOURCE_DATE_EPOCH STREQUAL "")
    if(Git_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                        OUTPUT_VARIABLE QDV_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET)
        # A new commit moves HEAD's log: configure again, so that the date follows.
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse
                                --path-format=absolute --git-path logs/HEAD
                        OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(EXISTS "${head_log}")
            set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                                  "${head_log}")
        endif()
    endif()
endif()
if(NOT QDV_SOURCE_DATE_EPOCH STREQUAL "")
    # Every package and signature carries it: a date after the build's clock
    # makes signatures that verifiers take as not yet valid, and RPM's and
    # zip's times are 32-bit unsigned fields that wrap at 2^32 (2106).
    set(given "$ENV{SOURCE_DATE_EPOCH}")
    unset(ENV{SOURCE_DATE_EPOCH}) # which string(TIMESTAMP) would give instead of the clock
    string(TIMESTAMP now "%s" UTC)
    if(NOT given STREQUAL "")
        set(ENV{SOURCE_DATE_EPOCH} "${given}")
    endif()
    if(NOT QDV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${qdv_source_date_from} must be a whole number of seconds since "
                            "1970 (0 or more), not '${QDV_SOURCE_DATE_EPOCH}'")
    endif()
    string(LENGTH "${QDV_SOURCE_DATE_EPOCH}" digits)
    if(digits GREATER 10 OR QDV_SOURCE_DATE_EPOCH GREATER_EQUAL 4294967296)
        message(FATAL_ERROR "${qdv_source_date_from} must be below 2^32 (4294967296), where the "
                            "32-bit times of RPM and zip end, not ${QDV_SOURCE_DATE_EPOCH}")
    endif()
    if(QDV_SOURCE_DATE_EPOCH GREATER now)
        message(FATAL_ERROR "${qdv_source_date_from} must not be later than this machine's clock "
                            "(${now}), not ${QDV_SOURCE_DATE_EPOCH}: signatures dated so are not "
                            "yet valid, and the packages' times would not all be clamped to it")
    endif()
else()
    string(TIMESTAMP QDV_SOURCE_DATE_EPOCH "%s" UTC)
    message(STATUS "No git history, source archive date or SOURCE_DATE_EPOCH: the packages "
                   "are dated now, and two builds differ")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP QDV_SOURCE_DATE "%Y-%m-%d" UTC)
else()
    set(ENV{SOURCE_DATE_EPOCH} "${QDV_SOURCE_DATE_EPOCH}") # string(TIMESTAMP) reads it
    string(TIMESTAMP QDV_SOURCE_DATE "%Y-%m-%d" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
endif()
