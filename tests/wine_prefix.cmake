# cmake -DWINE=... -DWINESERVER=... -DPREFIX=... -DACTION=prepare|stop -P wine_prefix.cmake
#
# prepare creates (or updates) the Wine prefix that the Windows cases share
# and starts its server; stop ends the server, so no process outlives the test
# run. Both are meant to be run by ctest, as the setup and cleanup fixtures.
#
# A fresh server, or one started by a case, hands that case's standard streams
# to the server and the system processes that wineboot starts, and the case
# then waits for them to end. So the server and wineboot run here, with their
# streams on log files, and the server stays up until stop ends it.
#
# Two test runs on one build tree share the prefix: the run whose ctest
# process is named in PREFIX.owner owns the server, and another run's prepare
# waits until that ctest has gone, so that no run ends a server in use.
cmake_minimum_required(VERSION 3.25)
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} -all)
# Debian's Wine looks for the server under $TMPDIR when /run/user/<uid> is
# missing: the cases unset it too, so all talk to one server.
unset(ENV{TMPDIR})

set(owner_file "${PREFIX}.owner")
set(log "${PREFIX}.log")

# ctest started this script: its process is our parent.
file(READ "/proc/self/stat" stat)
if(NOT stat MATCHES "\\) [A-Za-z] ([0-9]+) ")
    message(FATAL_ERROR "cannot tell the parent process from /proc/self/stat: ${stat}")
endif()
set(run "${CMAKE_MATCH_1}")

function(read_owner var)
    set(owner "")
    if(EXISTS "${owner_file}")
        file(READ "${owner_file}" owner)
        string(STRIP "${owner}" owner)
        if(NOT IS_DIRECTORY "/proc/${owner}")
            set(owner "") # that run has ended without its stop
        endif()
    endif()
    set(${var} "${owner}" PARENT_SCOPE)
endfunction()

function(run_logged)
    execute_process(COMMAND ${ARGV} INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}"
                    RESULT_VARIABLE result)
    set(result "${result}" PARENT_SCOPE)
endfunction()

if(ACTION STREQUAL "prepare")
    # The server needs the folder; wine fills it in when it is empty.
    file(MAKE_DIRECTORY "${PREFIX}")
    # Bounded by the fixture's timeout.
    while(TRUE)
        file(LOCK "${PREFIX}.lock" GUARD PROCESS TIMEOUT 60)
        read_owner(owner)
        if(owner STREQUAL "" OR owner STREQUAL run)
            file(WRITE "${owner_file}" "${run}\n")
            file(LOCK "${PREFIX}.lock" RELEASE)
            break()
        endif()
        file(LOCK "${PREFIX}.lock" RELEASE)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.5)
    endwhile()

    # A server left over by a run that ended without its stop.
    run_logged("${WINESERVER}" -k)
    run_logged("${WINESERVER}" -w)
    # The last -p wins over the -p0 that Debian's wrapper puts first.
    run_logged("${WINESERVER}" -p)
    if(NOT result EQUAL 0)
        file(READ "${log}" text)
        message(FATAL_ERROR "wineserver -p failed (${result}):\n${text}")
    endif()
    execute_process(COMMAND "${WINE}" wineboot --init INPUT_FILE /dev/null
                    OUTPUT_FILE "${PREFIX}.wineboot.log" ERROR_FILE "${PREFIX}.wineboot.log"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        file(READ "${PREFIX}.wineboot.log" text)
        message(FATAL_ERROR "wineboot --init failed in ${PREFIX} (${result}):\n${text}")
    endif()
elseif(ACTION STREQUAL "stop")
    file(LOCK "${PREFIX}.lock" GUARD PROCESS TIMEOUT 60)
    read_owner(owner)
    if(NOT owner STREQUAL run)
        message(STATUS "the server of ${PREFIX} belongs to another test run: left running")
        return()
    endif()
    run_logged("${WINESERVER}" -k)
    run_logged("${WINESERVER}" -w)
    file(REMOVE "${owner_file}")
else()
    message(FATAL_ERROR "ACTION must be prepare or stop, not '${ACTION}'")
endif()
