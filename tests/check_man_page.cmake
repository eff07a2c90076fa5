# cmake -DGROFF=... -DPAGE=... -DVERSION=... -DBUG_REPORT=... [-DSOURCE_DIR=... -DWORK_DIR=...
#       -DGENERATOR=...] -P check_man_page.cmake
#
# Fails if groff, with all warnings on, has anything to say about the page, or
# if the page lacks the version and the bug address that it is configured with.
# With SOURCE_DIR, it also configures a copy of those sources whose one commit
# is dated on another day than today, and fails unless that page is dated with
# the commit's day (in UTC), not the day of the build.
function(check_page page)
    execute_process(COMMAND "${GROFF}" -ww -z -man "${page}" RESULT_VARIABLE result
                    ERROR_VARIABLE warnings)
    if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "groff on ${page} (${result}):\n${warnings}")
    endif()
    file(READ "${page}" text)
    string(REPLACE "-" "\\-" roff_bug_report "${BUG_REPORT}") # as roff writes a hyphen-minus
    foreach(part "\"qdv ${VERSION}\"" "${roff_bug_report}")
        string(FIND "${text}" "${part}" found)
        if(found EQUAL -1)
            message(FATAL_ERROR "${page} does not name ${part}")
        endif()
    endforeach()
endfunction()
check_page("${PAGE}")
if(NOT SOURCE_DIR)
    return()
endif()

include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")

find_package(Git REQUIRED)
file(REMOVE_RECURSE "${WORK_DIR}")
set(copy "${WORK_DIR}/source")
# The files of the checkout, changes included, wherever its build trees are
# (git ignores each, see tests/CMakeLists.txt); from a source archive, all but
# the build tree that holds WORK_DIR.
execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" -c core.quotePath=false ls-files
                        --cached --others --exclude-standard
                OUTPUT_VARIABLE files RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(result EQUAL 0)
    string(REPLACE "\n" ";" files "${files}")
    foreach(file IN LISTS files)
        if(EXISTS "${SOURCE_DIR}/${file}")
            get_filename_component(folder "${copy}/${file}" DIRECTORY)
            file(COPY "${SOURCE_DIR}/${file}" DESTINATION "${folder}")
        endif()
    endforeach()
else()
    file(RELATIVE_PATH inside "${SOURCE_DIR}" "${WORK_DIR}")
    string(REGEX REPLACE "/.*" "" build_tree "${inside}")
    file(COPY "${SOURCE_DIR}/" DESTINATION "${copy}"
         REGEX "^${SOURCE_DIR}/(\\.git|${build_tree})$" EXCLUDE)
endif()
# 23:30 the day before in New York: a date taken in the committer's time
# zone is a day off.
set(ENV{GIT_AUTHOR_NAME} qdv)
set(ENV{GIT_AUTHOR_EMAIL} qdv@qdv.invalid)
set(ENV{GIT_COMMITTER_NAME} qdv)
set(ENV{GIT_COMMITTER_EMAIL} qdv@qdv.invalid)
set(ENV{GIT_AUTHOR_DATE} "2001-02-03T23:30:00-0500")
set(ENV{GIT_COMMITTER_DATE} "2001-02-03T23:30:00-0500")
set(ENV{TZ} America/New_York)
unset(ENV{SOURCE_DATE_EPOCH})
run_checked("${GIT_EXECUTABLE}" -C "${copy}" init -q)
run_checked("${GIT_EXECUTABLE}" -C "${copy}" add -A)
run_checked("${GIT_EXECUTABLE}" -C "${copy}" commit -q -m "dated on another day")
run_checked("${CMAKE_COMMAND}" -S "${copy}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
            -DBUILD_TESTING=OFF -DQDV_STATIC=OFF)
set(page "${WORK_DIR}/build/documents/qdv.1")
check_page("${page}")
file(STRINGS "${page}" title REGEX "^\\.TH " ENCODING UTF-8)
if(NOT title MATCHES "^\\.TH QDV 1 2001-02-04 ")
    message(FATAL_ERROR "${page} is not dated 2001-02-04, the day of its commit in UTC: ${title}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "${PAGE} passes groff, and the page of a commit on 2001-02-04 is dated so")
