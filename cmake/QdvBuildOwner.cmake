# One workflow at a time in a build tree. A second `cmake --workflow` (or
# cmake/scripts/QdvWorkflow.cmake) started in a tree that another is still
# building, packaging or testing would configure it again under the first
# one's build and break it; its configure stops at once instead, before it
# has written anything, naming the run that holds the tree. The run is the
# workflow process of this source folder that the configure runs under
# (cmake --workflow in it, or cmake/scripts/QdvWorkflow.cmake started from any
# folder); the tree is its own until that process ends. A configure under no
# workflow takes no hold. Every build of the tree (cmake --build, ninja)
# checks the same before it builds anything, so that one started by hand
# meanwhile stops too:
#
# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -P QdvBuildOwner.cmake
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()
include_guard(GLOBAL)

# The nearest process above this one that runs a workflow of this source
# folder, or "".
function(qdv_workflow_process var)
    set(found "")
    set(pid self)
    string(HEX "--workflow" workflow)
    file(REAL_PATH "${CMAKE_SOURCE_DIR}" source)
    foreach(depth RANGE 30)
        if(NOT EXISTS "/proc/${pid}/stat")
            break()
        endif()
        file(READ "/proc/${pid}/stat" stat)
        if(NOT stat MATCHES "\\) [A-Za-z] ([0-9]+) ")
            break()
        endif()
        set(pid "${CMAKE_MATCH_1}")
        if(pid LESS_EQUAL 1 OR NOT EXISTS "/proc/${pid}/cmdline")
            break()
        endif()
        file(READ "/proc/${pid}/cmdline" command HEX)
        # Its arguments, which file(STRINGS) splits at their NUL bytes.
        file(STRINGS "/proc/${pid}/cmdline" arguments ENCODING UTF-8)
        list(FILTER arguments INCLUDE REGEX "(^|/)QdvWorkflow\\.cmake$")
        string(FIND "${command}" "${workflow}" is_workflow)
        # A workflow of another checkout (a test that builds a clone, say) does
        # not hold this tree. cmake --workflow runs in its source folder; the
        # script may be started from any, and its own path says whose it is.
        # A folder this user may not read (root's, above a build as nobody)
        # is no one's.
        set(folders)
        if(is_workflow GREATER_EQUAL 0 OR arguments)
            execute_process(COMMAND readlink "/proc/${pid}/cwd" OUTPUT_VARIABLE folder
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
        if(is_workflow GREATER_EQUAL 0 AND NOT folder STREQUAL "")
            list(APPEND folders "${folder}")
        endif()
        foreach(script IN LISTS arguments)
            if(NOT IS_ABSOLUTE "${script}" AND folder STREQUAL "")
                continue()
            endif()
            get_filename_component(script "${script}" ABSOLUTE BASE_DIR "${folder}")
            get_filename_component(script_source "${script}/../../.." ABSOLUTE)
            if(EXISTS "${script_source}")
                file(REAL_PATH "${script_source}" script_source)
                list(APPEND folders "${script_source}")
            endif()
        endforeach()
        if(source IN_LIST folders)
            set(found "${pid}")
            break()
        endif()
    endforeach()
    set(${var} "${found}" PARENT_SCOPE)
endfunction()

# qdv_hold_build_tree(RECORD|CHECK): fails if another run holds the tree;
# RECORD then makes the workflow above this process its holder.
function(qdv_hold_build_tree mode)
    set(owner_file "${CMAKE_BINARY_DIR}/build-run.owner")
    qdv_workflow_process(run)
    file(LOCK "${owner_file}.lock" GUARD FUNCTION TIMEOUT 60)
    set(owner "")
    if(EXISTS "${owner_file}")
        file(STRINGS "${owner_file}" record LIMIT_COUNT 1)
        # Gone, or its number taken by another process since.
        if(record MATCHES "^([0-9]+) ([0-9a-f]+)$")
            set(pid "${CMAKE_MATCH_1}")
            set(recorded "${CMAKE_MATCH_2}")
            # It may end between the look and the read.
            execute_process(COMMAND cat "/proc/${pid}/cmdline" OUTPUT_FILE "${owner_file}.command"
                            RESULT_VARIABLE gone ERROR_QUIET)
            if(NOT gone)
                file(READ "${owner_file}.command" command HEX)
                if(command STREQUAL recorded)
                    set(owner "${pid}")
                endif()
            endif()
            file(REMOVE "${owner_file}.command")
        endif()
    endif()
    if(NOT owner STREQUAL "" AND NOT owner STREQUAL run)
        execute_process(COMMAND ps -o args= -p "${owner}" OUTPUT_VARIABLE text
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(said "Another run (process ${owner}: ${text}) is building in "
                 "${CMAKE_BINARY_DIR}. Wait until it has finished, or build in another folder.")
        string(CONCAT said ${said})
        if(mode STREQUAL "CHECK")
            message(FATAL_ERROR "${said}")
        endif()
        # A configure that fails still writes the cache, with any -D it was
        # given, and the holder's build would then configure again with them:
        # this one ends here, before CMake writes anything.
        message(NOTICE "CMake Error: ${said}")
        file(READ /proc/self/stat stat)
        string(REGEX MATCH "^[0-9]+" self "${stat}")
        execute_process(COMMAND kill -KILL ${self})
        message(FATAL_ERROR "${said}") # should the kill have failed
    endif()
    if(mode STREQUAL "RECORD" AND NOT run STREQUAL "")
        file(READ "/proc/${run}/cmdline" command HEX)
        file(WRITE "${owner_file}" "${run} ${command}\n")
    endif()
endfunction()

# A target that every other of the tree depends on, which checks the hold.
function(qdv_hold_every_build)
    add_custom_target(
        qdv_build_hold
        COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
                "-DBINARY_DIR=${CMAKE_BINARY_DIR}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        VERBATIM)
    set(folders "${CMAKE_SOURCE_DIR}")
    while(folders)
        list(POP_FRONT folders folder)
        get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            if(NOT target STREQUAL "qdv_build_hold")
                add_dependencies(${target} qdv_build_hold)
            endif()
        endforeach()
        get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${subfolders})
    endwhile()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    set(CMAKE_SOURCE_DIR "${SOURCE_DIR}")
    set(CMAKE_BINARY_DIR "${BINARY_DIR}")
    qdv_hold_build_tree(CHECK)
    return()
endif()
qdv_hold_build_tree(RECORD)
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL qdv_hold_every_build)
