# Builds for x86-64 Linux against musl instead of glibc (Debian: musl-tools,
# musl-dev, libc++-dev), linked as a static PIE. The system's g++ (or the
# compiler in QDV_MUSL_CXX, clang++ say) compiles with musl's headers and
# libc++'s C++ wrappers over them; nothing of any C++ runtime is linked, since
# the program uses only the C library. musl's start-up is a fraction of
# glibc's static one, and its MIT licence puts no relinking duty on a static
# binary. musl has no _FORTIFY_SOURCE checking functions, so the linux-musl
# preset leaves fortify out.
set(QDV_C_LIBRARY musl) # so that the packages name it among their licences
include("${CMAKE_CURRENT_LIST_DIR}/QdvMusl.cmake")
qdv_find_musl(missing)
if(missing)
    message(FATAL_ERROR "The musl build needs ${missing}.")
endif()
# try_compile projects read this file again; let them see the same paths.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QDV_MUSL_INCLUDE_DIR QDV_MUSL_LIB_DIR
     QDV_LIBCXX_INCLUDE_DIR)

if(NOT QDV_MUSL_CXX)
    set(QDV_MUSL_CXX g++)
endif()
execute_process(COMMAND ${QDV_MUSL_CXX} -print-file-name=include OUTPUT_VARIABLE compiler_includes
                OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(file crtbeginS.o crtendS.o)
    execute_process(COMMAND ${QDV_MUSL_CXX} -print-file-name=${file} OUTPUT_VARIABLE ${file}
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
execute_process(COMMAND ${QDV_MUSL_CXX} -print-libgcc-file-name OUTPUT_VARIABLE libgcc
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# Mandatory arguments, kept whatever flags the build sets: none of the host's
# headers may be seen, and libc++'s come first, as they wrap musl's. rcrt1.o
# needs position-independent code.
set(CMAKE_CXX_COMPILER
    ${QDV_MUSL_CXX} -nostdinc -nostdinc++ -isystem "${QDV_LIBCXX_INCLUDE_DIR}" -isystem
    "${QDV_MUSL_INCLUDE_DIR}" -isystem "${compiler_includes}" -fPIE)
if(QDV_MUSL_CXX MATCHES "clang")
    # Clang would remark on each link that these header options go unused.
    list(APPEND CMAKE_CXX_COMPILER -Wno-unused-command-line-argument)
endif()

# The start files and libraries in the order a static PIE needs them.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nostdlib -static-pie \
${QDV_MUSL_LIB_DIR}/rcrt1.o ${QDV_MUSL_LIB_DIR}/crti.o ${crtbeginS.o} <OBJECTS> -o <TARGET> \
<LINK_LIBRARIES> ${QDV_MUSL_LIB_DIR}/libc.a ${libgcc} ${crtendS.o} ${QDV_MUSL_LIB_DIR}/crtn.o")
