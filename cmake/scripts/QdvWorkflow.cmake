# cmake [-DPRESET=<workflow preset>] -P cmake/scripts/QdvWorkflow.cmake
#
# Runs the steps of a workflow preset (by default dist, the release set) as
# `cmake --workflow --preset <PRESET>` does, and fails unless every step ran
# to its end and every test ran and passed. CMake 3.25's workflow exits with
# status 0 when its test step is interrupted, with tests left unrun; ctest
# writes its JUnit results only when it has run them all, so a missing or
# short file is a run that did not finish.
cmake_minimum_required(VERSION 3.25)
if(NOT PRESET)
    set(PRESET dist)
endif()
get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
file(READ "${source}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
set(steps "")
foreach(index RANGE ${last})
    string(JSON name GET "${presets}" workflowPresets ${index} name)
    if(name STREQUAL PRESET)
        string(JSON steps GET "${presets}" workflowPresets ${index} steps)
    endif()
endforeach()
if(steps STREQUAL "")
    message(FATAL_ERROR "CMakePresets.json has no workflow preset '${PRESET}'")
endif()

set(results "${source}/build/${PRESET}-test-results.xml")
string(JSON count LENGTH "${steps}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON type GET "${steps}" ${index} type)
    string(JSON name GET "${steps}" ${index} name)
    if(type STREQUAL "configure")
        set(command "${CMAKE_COMMAND}" --preset "${name}")
    elseif(type STREQUAL "build")
        set(command "${CMAKE_COMMAND}" --build --preset "${name}")
    elseif(type STREQUAL "test")
        file(REMOVE "${results}") # one of an earlier run proves nothing
        set(command "${CMAKE_CTEST_COMMAND}" --preset "${name}" --output-junit "${results}")
        set(test_preset "${name}")
    elseif(type STREQUAL "package")
        set(command "${CMAKE_CPACK_COMMAND}" --preset "${name}")
    else()
        message(FATAL_ERROR "workflow ${PRESET}: a step of type '${type}'")
    endif()
    execute_process(COMMAND ${command} WORKING_DIRECTORY "${source}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        list(JOIN command " " command)
        message(FATAL_ERROR "${command} failed (${status})")
    endif()
endforeach()
if(NOT DEFINED test_preset)
    return()
endif()

execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --preset "${test_preset}" --show-only=json-v1
                WORKING_DIRECTORY "${source}" OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest --preset ${test_preset} cannot list its tests (${status}):\n${errors}")
endif()
string(JSON total LENGTH "${listing}" tests)
if(NOT EXISTS "${results}")
    message(FATAL_ERROR "The tests of ${PRESET} did not run to their end: ctest wrote no "
                        "${results}")
endif()
file(READ "${results}" xml)
# A test that reports its own skip (SKIP_REGULAR_EXPRESSION) ran, saying why.
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]* status=\"[a-z]+\">[ \t\n]*(<skipped message=\"[A-Z_]+\")?"
       cases "${xml}")
list(LENGTH cases ran)
set(unpassed)
set(skipped)
foreach(case IN LISTS cases)
    string(REGEX MATCH "^<testcase name=\"([^\"]*)\".* status=\"([a-z]+)\">" head "${case}")
    set(name "${CMAKE_MATCH_1}")
    set(status "${CMAKE_MATCH_2}")
    if(status STREQUAL "notrun" AND case MATCHES "<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"$")
        list(APPEND skipped "${name}")
    elseif(NOT status STREQUAL "run")
        list(APPEND unpassed "${name} (${status})")
    endif()
endforeach()
if(NOT ran EQUAL total OR unpassed OR NOT xml MATCHES "[ \t\n]failures=\"0\"")
    list(JOIN unpassed ", " unpassed)
    message(FATAL_ERROR "Of the ${total} tests of ${PRESET}, ${results} holds ${ran}, and "
                        "these did not pass: ${unpassed}. The run was stopped or failed.")
endif()
list(JOIN skipped ", " skipped)
message(STATUS "${PRESET}: every step ran, and all ${total} tests ran (skipped, saying why: "
               "${skipped})")
