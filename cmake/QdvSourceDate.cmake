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
if(NOT QDV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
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
