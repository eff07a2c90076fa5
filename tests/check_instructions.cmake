# cmake -DVALGRIND=... -DEXECUTABLE=... -DLIMIT=<instructions> -DWORK_DIR=... -P check_instructions.cmake
#
# A guard, not a benchmark: fails when one start of EXECUTABLE, output on a
# file, executes LIMIT instructions or more by valgrind's count, which does not
# vary from run to run. LIMIT stands far above a normal start, so that only a
# busy loop or a stray initialisation reaches it; bench/ measures speed.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${VALGRIND}" --tool=callgrind --callgrind-out-file=/dev/null
                        "${EXECUTABLE}"
                INPUT_FILE /dev/null OUTPUT_FILE "${WORK_DIR}/output" ERROR_VARIABLE report
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT report MATCHES "Collected : ([0-9]+)")
    message(FATAL_ERROR "valgrind on ${EXECUTABLE} failed (${result}):\n${report}")
endif()
set(count "${CMAKE_MATCH_1}")
if(count GREATER_EQUAL LIMIT)
    message(FATAL_ERROR "one start of ${EXECUTABLE} executes ${count} instructions, "
                        "at or above the bound of ${LIMIT}")
endif()
message(STATUS "one start of ${EXECUTABLE} executes ${count} instructions (bound ${LIMIT})")
