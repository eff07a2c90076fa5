# cmake -DFOLDER=<build tree> -DACTION=begin|end -P test_run_owner.cmake
#
# Run by ctest before and after the tests (CTestCustom.cmake): the tests of
# one build tree share their work folders, so a second test run there would
# spoil the first one's. begin makes this run the owner (its ctest process in
# FOLDER/test-run.owner) or fails at once, naming the run that is; end gives
# the folder up.
cmake_minimum_required(VERSION 3.25)
set(owner_file "${FOLDER}/test-run.owner")

file(READ /proc/self/stat stat)
if(NOT stat MATCHES "\\) [A-Za-z] ([0-9]+) ")
    message(FATAL_ERROR "cannot tell the parent process from /proc/self/stat: ${stat}")
endif()
set(run "${CMAKE_MATCH_1}")

file(LOCK "${owner_file}.lock" GUARD PROCESS TIMEOUT 60)
set(owner "")
if(EXISTS "${owner_file}")
    file(READ "${owner_file}" owner)
    string(STRIP "${owner}" owner)
    # A run that was ended without its end, or whose number another process has now.
    set(command "")
    if(owner MATCHES "^[0-9]+$" AND EXISTS "/proc/${owner}/cmdline")
        file(READ "/proc/${owner}/cmdline" command HEX)
    endif()
    string(HEX "ctest" ctest)
    string(FIND "${command}" "${ctest}" is_ctest)
    if(is_ctest EQUAL -1)
        set(owner "")
    endif()
endif()
if(ACTION STREQUAL "begin")
    if(NOT owner STREQUAL "" AND NOT owner STREQUAL run)
        message(FATAL_ERROR "Another test run (ctest, process ${owner}) is using ${FOLDER}. "
                            "Wait until it has finished, or test in another build folder.")
    endif()
    file(WRITE "${owner_file}" "${run}\n")
elseif(ACTION STREQUAL "end")
    if(owner STREQUAL run)
        file(REMOVE "${owner_file}")
    endif()
else()
    message(FATAL_ERROR "ACTION must be begin or end, not '${ACTION}'")
endif()
