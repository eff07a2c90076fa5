# cmake -DEXECUTABLE=... -DALLOW_LIST=... -DWORK_DIR=... [-DTRACER=strace|qemu]
#       [-DSTRACE=...] [-DLAUNCHER=<command>...] -P check_syscalls.cmake
#
# Runs EXECUTABLE with its standard output on a pipe and then on a file,
# traces every system call it makes, and fails on any call that ALLOW_LIST
# does not allow: a program that writes only to fd 1 has no reason to open,
# create or remove a file, read a descriptor, sleep or start a process.
#
# TRACER strace (the default) runs strace -f on LAUNCHER EXECUTABLE, so it
# suits programs the host runs; qemu passes -strace to LAUNCHER, a qemu user
# emulator, which then logs the guest's calls itself, as the guest makes them.
if(NOT TRACER)
    set(TRACER strace)
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Something to read, so that a read would find data rather than wait.
file(WRITE "${WORK_DIR}/input" "a line that nobody should read\n")

# An entry is a call's name and, optionally, the opening of its arguments;
# spaces do not count, since strace and qemu space arguments differently.
file(STRINGS "${ALLOW_LIST}" lines)
set(allowed)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" entry "${line}")
    string(REPLACE " " "" entry "${entry}")
    if(NOT entry STREQUAL "")
        list(APPEND allowed "${entry}")
    endif()
endforeach()
if(NOT allowed)
    message(FATAL_ERROR "${ALLOW_LIST} allows nothing")
endif()

function(check_trace trace_file what)
    # One list element a line: no argument text may split or join lines.
    file(READ "${trace_file}" trace)
    string(REGEX REPLACE "[][;\\]" "_" trace "${trace}")
    string(REPLACE "\n" ";" trace "${trace}")
    set(execs 0)
    set(denied)
    set(calls 0)
    foreach(line IN LISTS trace)
        if(line STREQUAL "")
            continue()
        endif()
        if(NOT line MATCHES "^([0-9]+ +)?([a-z_0-9]+)(\\(.*)$")
            list(APPEND denied "${line}") # a signal, say
            continue()
        endif()
        set(name "${CMAKE_MATCH_2}")
        string(REPLACE " " "" call "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
        math(EXPR calls "${calls} + 1")
        # strace's own start of the program, once, before anything else.
        if(TRACER STREQUAL "strace" AND calls EQUAL 1 AND name STREQUAL "execve")
            continue()
        endif()
        set(ok FALSE)
        foreach(entry IN LISTS allowed)
            if(NOT entry MATCHES "\\(")
                if(name STREQUAL entry)
                    set(ok TRUE)
                    break()
                endif()
                continue()
            endif()
            # The opening must end where an argument ends.
            string(LENGTH "${entry}" length)
            string(LENGTH "${call}" call_length)
            if(call_length LESS_EQUAL length AND NOT call STREQUAL entry)
                continue()
            endif()
            string(SUBSTRING "${call}" 0 ${length} start)
            string(SUBSTRING "${call}" ${length} 1 next)
            if(start STREQUAL entry AND (next MATCHES "^[,)]$" OR entry MATCHES "\\)$"))
                set(ok TRUE)
                break()
            endif()
        endforeach()
        if(NOT ok)
            list(APPEND denied "${line}")
        endif()
    endforeach()
    if(calls LESS 2)
        message(FATAL_ERROR "no system calls traced with ${what}: is ${TRACER} working?")
    endif()
    if(denied)
        list(JOIN denied "\n  " denied)
        message(FATAL_ERROR "${EXECUTABLE}, ${what}, made calls that ${ALLOW_LIST} "
                            "does not allow:\n  ${denied}")
    endif()
endfunction()

if(TRACER STREQUAL "qemu")
    set(arguments ${LAUNCHER})
    list(POP_FRONT arguments emulator)
endif()
foreach(output pipe file)
    set(trace_file "${WORK_DIR}/${output}.trace")
    if(TRACER STREQUAL "strace")
        set(command "${STRACE}" -f -qq -o "${trace_file}" ${LAUNCHER} "${EXECUTABLE}")
        set(errors "${WORK_DIR}/${output}.errors")
    elseif(TRACER STREQUAL "qemu")
        # -D keeps the trace apart from the program's standard error.
        set(command "${emulator}" -D "${trace_file}" -strace ${arguments} "${EXECUTABLE}")
        set(errors "${WORK_DIR}/${output}.errors")
    else()
        message(FATAL_ERROR "TRACER must be strace or qemu, not '${TRACER}'")
    endif()
    if(output STREQUAL "pipe")
        set(cat COMMAND cat)
    else()
        set(cat)
    endif()
    execute_process(COMMAND ${command} ${cat} INPUT_FILE "${WORK_DIR}/input"
                    OUTPUT_FILE "${WORK_DIR}/${output}.out" ERROR_FILE "${errors}"
                    RESULTS_VARIABLE results)
    if(NOT results MATCHES "^0(;0)?$")
        message(FATAL_ERROR "${command} with its output on a ${output}: exit statuses ${results}")
    endif()
    check_trace("${trace_file}" "its output on a ${output}")
endforeach()
list(LENGTH allowed count)
message(STATUS "${EXECUTABLE} makes only calls that the ${count} entries of ${ALLOW_LIST} allow")
