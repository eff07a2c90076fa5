# cmake -DREADELF=... -DEXECUTABLE=... [-DMACHINE=<readelf's name>] [-DSTATIC_PIE=ON]
#       [-DRELRO=full|none] [-DFORBID_GLIBC=ON] -P check_elf.cmake
#
# Fails unless EXECUTABLE has a non-executable stack and no segment that is
# both writable and executable. The caller states what the build promises
# beyond that: MACHINE, the processor it is for (X86-64, AArch64);
# STATIC_PIE, position independent (so ASLR applies) with neither a program
# interpreter nor a shared library to load; RELRO full, relocations resolved
# at start and their table made read-only, or none, no RELRO header at all
# (where the start-up would not apply one); FORBID_GLIBC, nothing of glibc
# linked in (its symbol versions and tunables all carry the name).
execute_process(COMMAND "${READELF}" -hldW "${EXECUTABLE}" OUTPUT_VARIABLE dump
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} -hldW ${EXECUTABLE} failed: ${result}")
endif()

if(MACHINE AND NOT dump MATCHES "\n +Machine: +[^\n]*${MACHINE}\n")
    message(FATAL_ERROR "${EXECUTABLE} is not built for ${MACHINE}")
endif()
if(NOT dump MATCHES "GNU_STACK[^\n]* RW +(0x[0-9a-f]+|0)\n")
    message(FATAL_ERROR "${EXECUTABLE} has an executable stack, or no GNU_STACK header")
endif()
set(hex "0x[0-9a-f]+")
string(REGEX MATCHALL "\n +[A-Z_]+ +${hex} +${hex} +${hex} +${hex} +${hex} [RWE ]+ " segments
                      "${dump}")
if(NOT segments)
    message(FATAL_ERROR "no program headers in the readelf output for ${EXECUTABLE}")
endif()
foreach(segment IN LISTS segments)
    if(segment MATCHES " R?WE $")
        string(STRIP "${segment}" segment)
        message(FATAL_ERROR "${EXECUTABLE} has a writable and executable segment: ${segment}")
    endif()
endforeach()

if(STATIC_PIE)
    if(NOT dump MATCHES "Type: +DYN")
        message(FATAL_ERROR "${EXECUTABLE} is not position independent")
    endif()
    if(dump MATCHES "INTERP")
        message(FATAL_ERROR "${EXECUTABLE} has a program interpreter: it is dynamically linked")
    endif()
    if(dump MATCHES "\\(NEEDED\\)")
        message(FATAL_ERROR "${EXECUTABLE} needs a shared library: it is dynamically linked")
    endif()
endif()
if(RELRO STREQUAL "full" AND NOT (dump MATCHES "GNU_RELRO" AND dump MATCHES "BIND_NOW"))
    message(FATAL_ERROR "${EXECUTABLE} lacks full RELRO (GNU_RELRO and BIND_NOW)")
elseif(RELRO STREQUAL "none" AND dump MATCHES "GNU_RELRO")
    message(FATAL_ERROR "${EXECUTABLE} has a RELRO header, which its start-up never applies")
endif()
if(FORBID_GLIBC)
    file(STRINGS "${EXECUTABLE}" glibc_strings REGEX "GLIBC" LIMIT_COUNT 1)
    if(glibc_strings)
        message(FATAL_ERROR "${EXECUTABLE} contains glibc: ${glibc_strings}")
    endif()
endif()
