# What the build is for, in the terms the packages use, following the
# toolchain and never the build host:
# - QDV_TARGET_<FIELD>: the facts of the build's entry in cmake/targets.json,
#   which a published target's build names as QDV_TARGET; a build
#   for this machine takes the naming and the pointer authentication of its
#   processor's Linux entry;
# - QDV_C_LIBRARY (musl, glibc, mingw-w64 or msvc);
# - QDV_ARCHIVE_TRIPLE, the suffix of the archives (x86_64-linux-musl,
#   x86_64-linux-gnu, x86_64-windows).
include_guard(GLOBAL)
include(CheckCXXSymbolExists)
include(QdvTargets)

if(QDV_TARGET)
    qdv_target_facts(${QDV_TARGET})
    set(QDV_C_LIBRARY ${QDV_TARGET_C_LIBRARY})
    set(QDV_ARCHIVE_TRIPLE ${QDV_TARGET_TRIPLE})
else()
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
    string(REGEX REPLACE "^amd64$" "x86_64" processor "${processor}")
    string(REGEX REPLACE "^arm64$" "aarch64" processor "${processor}")
    set(QDV_TARGET_PROCESSOR ${processor})
    # A processor the table lacks keeps its own name.
    set(QDV_TARGET_DEBIAN_ARCHITECTURE ${processor})
    set(QDV_TARGET_RPM_ARCHITECTURE ${processor})
    qdv_linux_target(${processor} entry)
    if(entry)
        qdv_target_facts(${entry} PREFIX entry_)
        set(QDV_TARGET_DEBIAN_ARCHITECTURE ${entry_DEBIAN_ARCHITECTURE})
        set(QDV_TARGET_RPM_ARCHITECTURE ${entry_RPM_ARCHITECTURE})
        set(QDV_TARGET_POINTER_AUTHENTICATION ${entry_POINTER_AUTHENTICATION})
    endif()
    if(MINGW)
        set(QDV_C_LIBRARY mingw-w64)
    elseif(MSVC)
        set(QDV_C_LIBRARY msvc)
    else()
        check_cxx_symbol_exists(__GLIBC__ cstdio QDV_HAVE_GLIBC)
        if(QDV_HAVE_GLIBC)
            set(QDV_C_LIBRARY glibc)
        endif()
    endif()
    if(WIN32)
        set(QDV_ARCHIVE_TRIPLE ${processor}-windows)
    elseif(QDV_C_LIBRARY STREQUAL "glibc")
        set(QDV_ARCHIVE_TRIPLE ${processor}-linux-gnu)
    else()
        string(TOLOWER "${processor}-${CMAKE_SYSTEM_NAME}" QDV_ARCHIVE_TRIPLE)
    endif()
endif()
