# What goes out with qdv beside the program: the man page, the licence and
# the terms of the libraries linked into the program, and for the .deb its
# copyright file and changelog, all dated by the source date.
include_guard(GLOBAL)

include(QdvPublisher)

file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" QDV_COPYRIGHT_NOTICE REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) " "" QDV_COPYRIGHT "${QDV_COPYRIGHT_NOTICE}")

include(QdvSourceDate)

set(QDV_DOCUMENTS_DIR "${PROJECT_BINARY_DIR}/documents")

# The libraries whose code a static link puts into the program, and so whose
# terms go with it.
set(runtime_libraries)
if(QDV_C_LIBRARY MATCHES "^(mingw-w64|musl)$"
   OR (QDV_STATIC_PIE AND QDV_C_LIBRARY STREQUAL "glibc"))
    list(APPEND runtime_libraries ${QDV_C_LIBRARY})
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT MSVC)
    list(APPEND runtime_libraries libgcc)
endif()

# For the SBOMs: each library as <name>=<a file of it that the link used>,
# whose Debian package gives the library's exact version.
set(QDV_RUNTIME_FILES)
separate_arguments(compiler_arguments NATIVE_COMMAND "${CMAKE_CXX_COMPILER_ARG1}")
foreach(library IN LISTS runtime_libraries)
    if(library STREQUAL "musl")
        set(file "${QDV_MUSL_LIBC}") # the toolchain's; the compiler knows only glibc's
    else()
        set(query -print-file-name=libc.a)
        if(library STREQUAL "libgcc")
            set(query -print-libgcc-file-name)
        elseif(library STREQUAL "mingw-w64")
            set(query -print-file-name=crt2.o)
        endif()
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" ${compiler_arguments} ${query}
                        OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    list(APPEND QDV_RUNTIME_FILES "${library}=${file}")
endforeach()

# qdv_configure_licence_document(<template> <output> <program file>):
# configures <template> into <output>, with QDV_PROGRAM_FILE naming the program
# as <program file> and QDV_RUNTIME_PARAGRAPHS holding the Debian copyright
# paragraphs of those libraries.
function(qdv_configure_licence_document template output QDV_PROGRAM_FILE)
    set(QDV_RUNTIME_PARAGRAPHS)
    foreach(library IN LISTS runtime_libraries)
        file(READ "${PROJECT_SOURCE_DIR}/packaging/runtime/${library}.dep5" paragraph)
        string(CONFIGURE "${paragraph}" paragraph @ONLY)
        string(APPEND QDV_RUNTIME_PARAGRAPHS "\n${paragraph}")
    endforeach()
    configure_file("${template}" "${output}" @ONLY)
endfunction()

# Where the program is installed, below the prefix.
set(QDV_INSTALLED_PROGRAM "${CMAKE_INSTALL_BINDIR}/qdv${CMAKE_EXECUTABLE_SUFFIX}")
set(QDV_THIRD_PARTY_NOTICES "${QDV_DOCUMENTS_DIR}/THIRD-PARTY-NOTICES.txt")
qdv_configure_licence_document("${PROJECT_SOURCE_DIR}/packaging/third-party-notices.in"
                               "${QDV_THIRD_PARTY_NOTICES}" "${QDV_INSTALLED_PROGRAM}")

if(WIN32)
    # The manifest, for MSVC's linker to embed, goes in as a source instead.
    if(MSVC)
        set(QDV_MANIFEST_RESOURCE "")
    else()
        set(QDV_MANIFEST_RESOURCE
            "1 24 \"${PROJECT_SOURCE_DIR}/packaging/windows/qdv.manifest\" // RT_MANIFEST")
    endif()
    set(QDV_WINDOWS_RESOURCES "${QDV_DOCUMENTS_DIR}/qdv.rc")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/qdv.rc.in" "${QDV_WINDOWS_RESOURCES}"
                   @ONLY)
    return()
endif()

# The .deb's copyright file, in the Debian format, covers the program and
# what is linked into it.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license_text)
# The text after the title and the copyright line, indented as the format wants.
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" license_text "${license_text}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
set(QDV_LICENSE_TEXT " ${license_text}")
set(QDV_DEBIAN_COPYRIGHT "${QDV_DOCUMENTS_DIR}/copyright")
qdv_configure_licence_document("${PROJECT_SOURCE_DIR}/packaging/copyright.in"
                               "${QDV_DEBIAN_COPYRIGHT}" "usr/${QDV_INSTALLED_PROGRAM}")

# Debian wants the man page and the changelog compressed, without a name or
# time in the gzip header.
find_program(QDV_GZIP gzip REQUIRED)
set(QDV_MAN_PAGE "${QDV_DOCUMENTS_DIR}/qdv.1")
configure_file("${PROJECT_SOURCE_DIR}/man/qdv.1.in" "${QDV_MAN_PAGE}" @ONLY)
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" latest_entry LIMIT_COUNT 1)
if(NOT latest_entry MATCHES "^qdv \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "The latest entry of packaging/changelog is not for version "
                        "${PROJECT_VERSION}: ${latest_entry}")
endif()
# Its trailers name the publisher.
set(QDV_DEBIAN_CHANGELOG "${QDV_DOCUMENTS_DIR}/changelog")
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog" "${QDV_DEBIAN_CHANGELOG}" @ONLY)
set(QDV_MAN_PAGE_GZ "${QDV_MAN_PAGE}.gz")
set(QDV_CHANGELOG_GZ "${QDV_DOCUMENTS_DIR}/changelog.gz")
add_custom_command(
    OUTPUT "${QDV_MAN_PAGE_GZ}" "${QDV_CHANGELOG_GZ}"
    COMMAND "${QDV_GZIP}" -9nkf "${QDV_MAN_PAGE}" "${QDV_DEBIAN_CHANGELOG}"
    DEPENDS "${QDV_MAN_PAGE}" "${QDV_DEBIAN_CHANGELOG}"
    COMMENT "Compressing the man page and the changelog"
    VERBATIM)
add_custom_target(qdv_documents ALL DEPENDS "${QDV_MAN_PAGE_GZ}" "${QDV_CHANGELOG_GZ}")
