# cmake -DOBJDUMP=... -DEXECUTABLE=... -P check_pe.cmake
#
# Fails unless EXECUTABLE is a 64-bit PE image with ASLR and DEP on, made for
# Windows Vista's subsystem (6.0) or later, that imports nothing but KERNEL32
# and the C runtime: it runs from any folder, and a start loads no more DLLs
# than it must.
execute_process(COMMAND "${OBJDUMP}" -p "${EXECUTABLE}" OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${EXECUTABLE} failed: ${result}")
endif()

if(NOT dump MATCHES "file format pei-x86-64")
    message(FATAL_ERROR "${EXECUTABLE} is not a 64-bit PE image")
endif()
foreach(flag DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
    if(NOT dump MATCHES "[\t ]${flag}[\r\n]")
        message(FATAL_ERROR "${EXECUTABLE} lacks the ${flag} characteristic")
    endif()
endforeach()
if(NOT dump MATCHES "MajorSubsystemVersion[\t ]+([0-9]+)" OR CMAKE_MATCH_1 LESS 6)
    message(FATAL_ERROR "${EXECUTABLE} is not marked for subsystem version 6.0 or later")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
if(NOT imports)
    message(FATAL_ERROR "no import table in ${EXECUTABLE}")
endif()
set(names)
set(foreign)
foreach(line IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    list(APPEND names "${dll}")
    string(TOLOWER "${dll}" name)
    if(NOT name MATCHES "^(kernel32|msvcrt|ucrtbase)\\.dll$|^api-ms-win-crt-")
        list(APPEND foreign "${dll}")
    endif()
endforeach()
if(foreign)
    message(FATAL_ERROR "${EXECUTABLE} imports DLLs beyond KERNEL32 and the C runtime: ${foreign}")
endif()
list(JOIN names ", " names)
message(STATUS "${EXECUTABLE} imports only ${names}")
