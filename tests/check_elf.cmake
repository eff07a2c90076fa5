# cmake -DREADELF=... -DEXECUTABLE=... -P check_elf.cmake
#
# Fails unless EXECUTABLE is a static PIE: position independent (so ASLR
# applies) and without a program interpreter, so it loads no shared library.
execute_process(COMMAND "${READELF}" -hlW "${EXECUTABLE}" OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} -hlW ${EXECUTABLE} failed: ${result}")
endif()
if(NOT dump MATCHES "Type: +DYN")
    message(FATAL_ERROR "${EXECUTABLE} is not position independent")
endif()
if(dump MATCHES "INTERP")
    message(FATAL_ERROR "${EXECUTABLE} has a program interpreter: it is dynamically linked")
endif()
