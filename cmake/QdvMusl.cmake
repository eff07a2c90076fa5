# qdv_find_musl(<missing-var>)
#
# Finds what a musl build of qdv needs: musl's headers, start files and
# libc.a, and LLVM libc++'s headers for the C++ wrappers such as <cstdio>
# (libstdc++'s assume glibc). Sets QDV_MUSL_INCLUDE_DIR, QDV_MUSL_LIB_DIR and
# QDV_LIBCXX_INCLUDE_DIR, and <missing-var> to a description of what is not
# there, naming the Debian packages; empty when all is found.
include_guard(GLOBAL)

function(qdv_find_musl missing_var)
    find_path(QDV_MUSL_INCLUDE_DIR stdio.h PATHS /usr/include/x86_64-linux-musl NO_DEFAULT_PATH)
    find_path(QDV_MUSL_LIB_DIR libc.a PATHS /usr/lib/x86_64-linux-musl NO_DEFAULT_PATH)
    file(GLOB llvm_includes /usr/lib/llvm-*/include/c++/v1)
    find_path(QDV_LIBCXX_INCLUDE_DIR cstdio PATHS /usr/include/c++/v1 ${llvm_includes}
              NO_DEFAULT_PATH)

    set(missing)
    if(NOT QDV_MUSL_INCLUDE_DIR OR NOT QDV_MUSL_LIB_DIR)
        list(APPEND missing "musl's headers and libraries (Debian: musl-tools, musl-dev)")
    endif()
    if(NOT QDV_LIBCXX_INCLUDE_DIR)
        list(APPEND missing "LLVM libc++'s headers (Debian: libc++-dev)")
    endif()
    list(JOIN missing " and " missing)
    set(${missing_var} "${missing}" PARENT_SCOPE)
endfunction()
