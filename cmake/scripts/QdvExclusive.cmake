# cmake -DFOLDER=<build tree> -P QdvExclusive.cmake <command> [<argument>...]
#
# Runs the command while holding FOLDER, and fails as it does. Two runs in one
# build folder would otherwise configure and build the same tree at once and
# spoil each other's cache, with errors that point anywhere but here; the
# second waits instead, saying for what.
cmake_minimum_required(VERSION 3.25)
set(command)
set(after_script FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
    if(after_script)
        string(REPLACE ";" "\\;" argument "${CMAKE_ARGV${index}}")
        list(APPEND command "${argument}")
    elseif(CMAKE_ARGV${index} STREQUAL "-P")
        math(EXPR script "${index} + 1")
        set(after_script TRUE)
    endif()
    if(index EQUAL script)
        set(command) # the script's own name
    endif()
endforeach()
if(NOT FOLDER OR NOT command)
    message(FATAL_ERROR "usage: cmake -DFOLDER=<build tree> -P QdvExclusive.cmake <command>...")
endif()
file(MAKE_DIRECTORY "${FOLDER}")
file(LOCK "${FOLDER}" DIRECTORY GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE held)
if(NOT held EQUAL 0)
    message(STATUS "Another run is building in ${FOLDER}: waiting until it is done")
    file(LOCK "${FOLDER}" DIRECTORY GUARD PROCESS)
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    list(GET command 0 program)
    message(FATAL_ERROR "${program} failed (${result})")
endif()
