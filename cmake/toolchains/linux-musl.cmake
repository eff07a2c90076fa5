# The toolchain file of every musl target: the cache variable QDV_TARGET
# (the target preset's) names its entry in cmake/targets.json. The
# entry names the processor, Debian's folder for that processor's musl
# (multiarch), the compiler that targets it (the cache variable QDV_MUSL_CXX
# overrides it, clang++ say), the linker, the emulator and the Debian
# packages that provide them.
#
# The compiler builds with musl's headers and LLVM libc++'s C++ wrappers over
# them (libstdc++'s assume glibc; libc++'s are the same for every
# architecture), and the linker makes a static PIE from musl's start files
# and libc.a and the compiler's libgcc. Nothing of any C++ runtime is linked:
# the program uses only the C library. musl starts in a fraction of glibc's
# time, and its MIT licence puts no relinking duty on a static binary.
#
# When something is missing, QDV_TOOLCHAIN_MISSING (to build) or
# QDV_EMULATOR_MISSING (to run) names the Debian packages
# (qdv_check_toolchain() turns the first into a configure error).
if(NOT QDV_TARGET MATCHES "^[a-z0-9][a-z0-9-]*$")
    message(FATAL_ERROR "cmake/toolchains/linux-musl.cmake needs QDV_TARGET, the name of a musl "
                        "entry of cmake/targets.json, not '${QDV_TARGET}'")
endif()
# CMake's compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QDV_TARGET)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvForeignFlags.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../QdvTargets.cmake")
qdv_target_facts(${QDV_TARGET})
if(NOT QDV_TARGET_C_LIBRARY STREQUAL "musl")
    message(FATAL_ERROR "QDV_TARGET is '${QDV_TARGET}', an entry of cmake/targets.json that is "
                        "not built against musl: its toolchain names its own file")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QDV_TARGET_PROCESSOR})
set(QDV_C_LIBRARY musl)

# An explicit launcher, not binfmt: Debian registers qemu with the O flag,
# which hands a guest started with fd 0 closed its own executable as fd 0.
# qemu's default model is its newest CPU; the entry's oldest one is what the
# program promises to run on.
set(QDV_EMULATOR_MISSING)
if(QDV_TARGET_EMULATOR)
    find_program(musl_emulator ${QDV_TARGET_EMULATOR} NO_CACHE)
    if(musl_emulator)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${musl_emulator}" -cpu ${QDV_TARGET_QEMU_CPU})
    else()
        set(QDV_EMULATOR_MISSING ${QDV_TARGET_EMULATOR_PACKAGE})
    endif()
endif()

if(NOT QDV_MUSL_CXX)
    set(QDV_MUSL_CXX ${QDV_TARGET_COMPILER})
endif()
set(musl_dir ${QDV_TARGET_MULTIARCH})
find_program(musl_cxx ${QDV_MUSL_CXX} NO_CACHE)
find_path(musl_include_dir stdio.h PATHS /usr/include/${musl_dir} NO_DEFAULT_PATH NO_CACHE)
find_path(musl_lib_dir rcrt1.o PATHS /usr/lib/${musl_dir} NO_DEFAULT_PATH NO_CACHE)
file(GLOB llvm_includes /usr/lib/llvm-*/include/c++/v1)
find_path(libcxx_include_dir cstdio PATHS /usr/include/c++/v1 ${llvm_includes} NO_DEFAULT_PATH
          NO_CACHE)

set(QDV_TOOLCHAIN_MISSING)
if(NOT musl_cxx OR NOT musl_include_dir OR NOT musl_lib_dir)
    list(APPEND QDV_TOOLCHAIN_MISSING ${QDV_TARGET_PACKAGES})
endif()
if(NOT libcxx_include_dir)
    list(APPEND QDV_TOOLCHAIN_MISSING libc++-dev)
endif()
if(QDV_TARGET_LINKER STREQUAL "lld")
    find_program(musl_lld ld.lld NO_CACHE)
    if(NOT musl_lld)
        list(APPEND QDV_TOOLCHAIN_MISSING lld)
    endif()
endif()
list(JOIN QDV_TOOLCHAIN_MISSING " " QDV_TOOLCHAIN_MISSING)
if(QDV_TOOLCHAIN_MISSING)
    return()
endif()

foreach(file include crtbeginS.o crtendS.o libgcc_eh.a)
    execute_process(COMMAND "${musl_cxx}" -print-file-name=${file} OUTPUT_VARIABLE ${file}
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
execute_process(COMMAND "${musl_cxx}" -print-libgcc-file-name OUTPUT_VARIABLE libgcc
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# Mandatory arguments, kept whatever flags the build sets: none of the host's
# headers may be seen, and libc++'s come first, as they wrap musl's. rcrt1.o
# needs position-independent code.
set(CMAKE_CXX_COMPILER
    "${musl_cxx}" -nostdinc -nostdinc++ -isystem "${libcxx_include_dir}" -isystem
    "${musl_include_dir}" -isystem "${include}" -fPIE)
if(QDV_MUSL_CXX MATCHES "clang")
    # Clang would remark on each link that these header options go unused.
    list(APPEND CMAKE_CXX_COMPILER -Wno-unused-command-line-argument)
endif()

set(QDV_MUSL_LIBC "${musl_lib_dir}/libc.a")

# CMake's compiler ABI probe links with -v, which GCC's PowerPC driver turns
# into the linker's -V, which lld takes as --version: it links nothing, and
# GNUInstallDirs then knows no pointer size. The link below names every
# library itself, so the probe would learn nothing it uses: the table says
# what it is for.
set(CMAKE_CXX_ABI_COMPILED TRUE)
set(CMAKE_CXX_COMPILER_ABI ELF)
set(CMAKE_SIZEOF_VOID_P ${QDV_TARGET_POINTER_SIZE})
set(CMAKE_CXX_LIBRARY_ARCHITECTURE ${QDV_TARGET_MULTIARCH})

# lld puts the read-only data in the headers' segment, where GNU ld gives it
# one of its own: a start touches a page fewer. LLVM 14's lld cannot link
# every processor (s390x, MIPS), so the table names the linker. separate-code
# keeps the code's pages apart from headers and data with either.
if(QDV_TARGET_LINKER STREQUAL "lld")
    # A cross gcc looks for ld.lld only in its own folders and in -B's.
    file(REAL_PATH "${musl_lld}" musl_lld)
    get_filename_component(lld_dir "${musl_lld}" DIRECTORY)
    set(musl_linker "-fuse-ld=lld -B${lld_dir}/")
else()
    set(musl_linker "-fuse-ld=bfd")
endif()
# The start files and libraries in the order a static PIE needs them. GCC's
# ARM driver ignores -static-pie and would name glibc's loader as the
# interpreter: --no-dynamic-linker says it for every processor. ARM's
# exception tables refer to libgcc_eh's personality routines.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nostdlib -static-pie \
${musl_linker} -Wl,--no-dynamic-linker -Wl,-z,separate-code \
${musl_lib_dir}/rcrt1.o ${musl_lib_dir}/crti.o ${crtbeginS.o} <OBJECTS> -o <TARGET> \
<LINK_LIBRARIES> ${musl_lib_dir}/libc.a ${libgcc} ${libgcc_eh.a} ${crtendS.o} ${musl_lib_dir}/crtn.o")
