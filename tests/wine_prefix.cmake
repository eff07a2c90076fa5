# cmake -DWINE=... -DWINESERVER=... -DSETARCH=... -DPREFIX=... -DPRIVATE=<wine_private.sh>
#       -DACTION=prepare|stop [-DFRESH=ON] -P wine_prefix.cmake
#
# prepare creates (or updates) the Wine prefix that the Windows cases share
# and starts its server; stop ends the server, so no process outlives the test
# run. Both are meant to be run by ctest, as the setup and cleanup fixtures.
# A run that ends without its stop (Ctrl-C, --stop-on-failure, a timeout)
# still ends them: prepare leaves a watcher (ACTION=watch, RUN=<ctest>) that
# ends the server and every process of the prefix once that ctest has gone
# while it still owns the prefix; and the next prepare ends any of the
# prefix's processes left over.
#
# A fresh server, or one started by a case, hands that case's standard streams
# to the server and the system processes that wineboot starts, and the case
# then waits for them to end. So the server and wineboot run here, with their
# streams on log files, and the server stays up until stop ends it.
#
# Two test runs on one build tree share the prefix: the run whose ctest
# process is named in PREFIX.owner owns the server, and another run's prepare
# waits until that ctest has gone, so that no run ends a server in use.
#
# A prefix is trusted only once wineboot has finished making or updating it
# (PREFIX.complete); one that is half made, or that wineboot can no longer
# start in, is made again from nothing, and so is every prefix with FRESH, for
# tests that change it (the installer's). stop fails, and ends them, if Wine
# processes of the prefix outlive its server.
#
# Every Wine program, the server too, starts through PRIVATE, as the cases'
# do: with the prefix, and the socket of its server in the prefix's runtime
# folder PREFIX.run, so all of them talk to one server. prepare fails unless
# the server's socket is there. Wine's loader starts under `setarch -R`: the
# kernel's randomised placement of its heap can take the page Wine needs at
# 0x7ffe0000 ("failed to map the shared user data"), about once in 4,900
# starts.
cmake_minimum_required(VERSION 3.25)
set(private "${PRIVATE}" "${PREFIX}")
set(runtime_dir "${PREFIX}.run")
# Where Debian's Wine notes the folder it made under TMPDIR, which only a Wine
# program started otherwise than through PRIVATE makes: stop fails if it is there.
set(stray_note "${PREFIX}/wineserver")

set(owner_file "${PREFIX}.owner")
set(log "${PREFIX}.log")
set(complete "${PREFIX}.complete")
set(wineboot_log "${PREFIX}.wineboot.log")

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

# A full disk is the likely cause when little space is left: say so, rather
# than let it pass for a fault of Wine or of qdv.
function(explain_failure what log_file)
    file(READ "${log_file}" text)
    set(space "")
    execute_process(COMMAND df -Pk "${PREFIX}" OUTPUT_VARIABLE df RESULT_VARIABLE df_result)
    if(df_result EQUAL 0 AND df MATCHES "\n[^ ]+ +[0-9]+ +[0-9]+ +([0-9]+) ")
        math(EXPR free "${CMAKE_MATCH_1} / 1024")
        # A new prefix takes about 700 MiB.
        if(free LESS 1024 OR text MATCHES "No space left|c000007f")
            string(CONCAT space "\nOnly ${free} MiB are free on the file system of ${PREFIX}: "
                   "the disk is full, which is not a fault of qdv. Free some space and run the "
                   "tests again; the prefix is made again by itself.")
        endif()
    endif()
    # No server outlives a failed prepare, which has no stop to follow.
    end_prefix()
    message(FATAL_ERROR "${what}:\n${text}${space}")
endfunction()

# The processes whose environment names this prefix: "<pid> <command>"...
# (grep and ps, which pass over a process that ends while they look).
function(wine_processes var)
    execute_process(COMMAND sh -c "grep -lszxF -e \"$1\" /proc/[0-9]*/environ" sh
                            "WINEPREFIX=${PREFIX}"
                    OUTPUT_VARIABLE files)
    string(REGEX MATCHALL "/proc/[0-9]+/" pids "${files}")
    list(TRANSFORM pids REPLACE "/proc/([0-9]+)/" "\\1")
    set(found)
    if(pids)
        list(JOIN pids "," pids)
        execute_process(COMMAND ps -o pid=,args= -p "${pids}" OUTPUT_VARIABLE found
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(REGEX REPLACE "\n *" ";" found "${found}")
        string(STRIP "${found}" found)
    endif()
    set(${var} "${found}" PARENT_SCOPE)
endfunction()

# Ends the prefix's server and then whatever of its programs is left.
function(end_prefix)
    run_logged(${private} "${WINESERVER}" -k)
    execute_process(COMMAND ${private} "${WINESERVER}" -w TIMEOUT 30 INPUT_FILE /dev/null
                    OUTPUT_QUIET ERROR_QUIET)
    wine_processes(left)
    foreach(process IN LISTS left)
        string(REGEX MATCH "^[0-9]+" pid "${process}")
        execute_process(COMMAND kill -KILL ${pid} ERROR_QUIET)
    endforeach()
    # A socket left behind would pass for the next server's.
    file(REMOVE_RECURSE "${runtime_dir}")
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

    # A server, and programs, left over by a run that ended without its stop.
    end_prefix()
    file(REMOVE "${stray_note}")
    # In a session of its own, which Ctrl-C does not reach, and without
    # WINEPREFIX in its environment, where stop would take it for Wine's.
    execute_process(COMMAND env -u WINEPREFIX setsid --fork "${CMAKE_COMMAND}" "-DWINE=${WINE}"
                            "-DWINESERVER=${WINESERVER}" "-DSETARCH=${SETARCH}" "-DPREFIX=${PREFIX}"
                            "-DPRIVATE=${PRIVATE}" -DACTION=watch "-DRUN=${run}"
                            -P "${CMAKE_CURRENT_LIST_FILE}"
                    INPUT_FILE /dev/null OUTPUT_FILE "${PREFIX}.watch.log"
                    ERROR_FILE "${PREFIX}.watch.log" COMMAND_ERROR_IS_FATAL ANY)
    if(FRESH OR NOT EXISTS "${complete}")
        file(REMOVE "${complete}")
        file(REMOVE_RECURSE "${PREFIX}")
        file(MAKE_DIRECTORY "${PREFIX}")
    endif()
    foreach(attempt first again)
        # The last -p wins over the -p0 that Debian's wrapper puts first.
        run_logged(${private} "${WINESERVER}" -p)
        if(NOT result EQUAL 0)
            explain_failure("wineserver -p failed (${result})" "${log}")
        endif()
        execute_process(COMMAND find "${runtime_dir}" -type s -name socket
                        OUTPUT_VARIABLE socket ERROR_QUIET)
        if(socket STREQUAL "")
            file(APPEND "${log}" "no socket in ${runtime_dir}\n")
            string(CONCAT what "the server of ${PREFIX} keeps its socket elsewhere than in its "
                   "runtime folder")
            explain_failure("${what}" "${log}")
        endif()
        # Untrusted until wineboot has finished with it.
        file(REMOVE "${complete}")
        execute_process(COMMAND ${private} "${SETARCH}" -R "${WINE}" wineboot --init
                        INPUT_FILE /dev/null
                        OUTPUT_FILE "${wineboot_log}" ERROR_FILE "${wineboot_log}"
                        RESULT_VARIABLE result)
        if(result EQUAL 0)
            file(WRITE "${complete}" "")
            break()
        elseif(attempt STREQUAL "again")
            explain_failure("wineboot --init failed in a new prefix ${PREFIX} (${result})"
                            "${wineboot_log}")
        endif()
        file(READ "${wineboot_log}" text)
        message(STATUS "wineboot --init failed in ${PREFIX} (${result}), which is made again:\n"
                       "${text}")
        end_prefix()
        file(REMOVE_RECURSE "${PREFIX}")
        file(MAKE_DIRECTORY "${PREFIX}")
    endforeach()
elseif(ACTION STREQUAL "watch")
    # The run's ctest process is our grandparent's: nothing to wait on but /proc.
    while(IS_DIRECTORY "/proc/${RUN}")
        read_owner(owner)
        if(NOT owner STREQUAL RUN)
            return() # stopped, or another run's now
        endif()
        execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
    endwhile()
    file(LOCK "${PREFIX}.lock" GUARD PROCESS TIMEOUT 60)
    file(READ "${owner_file}" owner)
    string(STRIP "${owner}" owner)
    if(owner STREQUAL RUN)
        end_prefix()
        file(REMOVE "${owner_file}")
        message(STATUS "test run ${RUN} ended without its stop: ended the processes of ${PREFIX}")
    endif()
elseif(ACTION STREQUAL "stop")
    file(LOCK "${PREFIX}.lock" GUARD PROCESS TIMEOUT 60)
    read_owner(owner)
    if(NOT owner STREQUAL run)
        message(STATUS "the server of ${PREFIX} belongs to another test run: left running")
        return()
    endif()
    run_logged(${private} "${WINESERVER}" -k)
    # Bounded: a server that -k did not end would keep -w waiting.
    execute_process(COMMAND ${private} "${WINESERVER}" -w TIMEOUT 30 INPUT_FILE /dev/null
                    OUTPUT_FILE "${log}" ERROR_FILE "${log}")
    file(REMOVE "${owner_file}")
    # Its programs end as they notice the server has gone, within a second
    # here; the guard is for a busy machine of two cores.
    set(guard 120)
    foreach(wait RANGE 600) # of 0.2 s at least
        wine_processes(left)
        if(NOT left)
            break()
        endif()
        execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.2)
    endforeach()
    if(EXISTS "${stray_note}")
        file(REMOVE "${stray_note}")
        string(CONCAT stray "A Wine program of ${PREFIX} looked for its server under TMPDIR, "
               "not in the prefix's runtime folder: it was started otherwise than through "
               "${PRIVATE}, and may have had a server of its own")
    endif()
    if(left)
        foreach(process IN LISTS left)
            string(REGEX MATCH "^[0-9]+" pid "${process}")
            execute_process(COMMAND kill -KILL ${pid})
        endforeach()
        list(JOIN left "\n  " left)
        message(FATAL_ERROR "Time ran out: ${guard} s after its server ended, these Wine processes "
                            "of ${PREFIX} were still running (now ended):\n  ${left}\n${stray}")
    elseif(DEFINED stray)
        message(FATAL_ERROR "${stray}")
    endif()
else()
    message(FATAL_ERROR "ACTION must be prepare or stop, not '${ACTION}'")
endif()
