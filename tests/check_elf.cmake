# cmake -DREADELF=... -DEXECUTABLE=... [-DFULL_RELRO=ON] [-DFORBID_GLIBC=ON] -P check_elf.cmake
#
# Fails unless EXECUTABLE is a static PIE: position independent (so ASLR
# applies) and without a program interpreter, so it loads no shared library;
# and with a non-executable stack. With FULL_RELRO, it must also have its
# relocations resolved at start and their table made read-only. With
# FORBID_GLIBC, nothing of glibc may be linked in (its symbol versions and
# tunables all carry the name).
execute_process(COMMAND "${READELF}" -hldW "${EXECUTABLE}" OUTPUT_VARIABLE dump
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} -hldW ${EXECUTABLE} failed: ${result}")
endif()
if(NOT dump MATCHES "Type: +DYN")
    message(FATAL_ERROR "${EXECUTABLE} is not position independent")
endif()
if(dump MATCHES "INTERP")
    message(FATAL_ERROR "${EXECUTABLE} has a program interpreter: it is dynamically linked")
endif()
if(NOT dump MATCHES "GNU_STACK[^\n]* RW +0x")
    message(FATAL_ERROR "${EXECUTABLE} has an executable stack")
endif()
if(FULL_RELRO AND NOT (dump MATCHES "GNU_RELRO" AND dump MATCHES "BIND_NOW"))
    message(FATAL_ERROR "${EXECUTABLE} lacks full RELRO (GNU_RELRO and BIND_NOW)")
endif()
if(FORBID_GLIBC)
    file(STRINGS "${EXECUTABLE}" glibc_strings REGEX "GLIBC" LIMIT_COUNT 1)
    if(glibc_strings)
        message(FATAL_ERROR "${EXECUTABLE} contains glibc: ${glibc_strings}")
    endif()
endif()
