# What goes out with qdv beside the program: the man page, the licence and
# the terms of the libraries linked into the program, and for the .deb its
# copyright file and changelog; the settings of whoever publishes it; and the
# source date that makes those files, and the packages, reproducible.
include_guard(GLOBAL)

set(QDV_PACKAGE_CONTACT "The qdv developers <maintainers@qdv.invalid>"
    CACHE STRING "Maintainer named in the packages; set it to whoever publishes them")
set(QDV_BUG_REPORT "bugs@qdv.invalid"
    CACHE STRING "The e-mail address for bug reports, named in the man page and the packages")
set(QDV_HOMEPAGE "https://qdv.invalid/"
    CACHE STRING "The project's home page, named in the .deb and its copyright file")
set(QDV_VENDOR "The qdv developers")

file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" QDV_COPYRIGHT_NOTICE REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) " "" QDV_COPYRIGHT "${QDV_COPYRIGHT_NOTICE}")

# The time of the last commit unless SOURCE_DATE_EPOCH says otherwise: two
# builds of one commit then date their files alike.
set(QDV_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(QDV_SOURCE_DATE_EPOCH STREQUAL "")
    find_package(Git QUIET)
    if(Git_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                        OUTPUT_VARIABLE QDV_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET)
    endif()
endif()
if(NOT QDV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    string(TIMESTAMP QDV_SOURCE_DATE_EPOCH "%s" UTC)
    message(STATUS "No git history and no SOURCE_DATE_EPOCH: the packages are dated now, "
                   "and two builds differ")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP QDV_SOURCE_DATE "%Y-%m-%d" UTC)
else()
    set(ENV{SOURCE_DATE_EPOCH} "${QDV_SOURCE_DATE_EPOCH}") # string(TIMESTAMP) reads it
    string(TIMESTAMP QDV_SOURCE_DATE "%Y-%m-%d" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
endif()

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

set(program_file "${CMAKE_INSTALL_BINDIR}/qdv${CMAKE_EXECUTABLE_SUFFIX}")
set(QDV_THIRD_PARTY_NOTICES "${QDV_DOCUMENTS_DIR}/THIRD-PARTY-NOTICES.txt")
qdv_configure_licence_document("${PROJECT_SOURCE_DIR}/packaging/third-party-notices.in"
                               "${QDV_THIRD_PARTY_NOTICES}" "${program_file}")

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
                               "${QDV_DEBIAN_COPYRIGHT}" "usr/${program_file}")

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
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog" "${QDV_DOCUMENTS_DIR}/changelog" COPYONLY)
set(QDV_MAN_PAGE_GZ "${QDV_MAN_PAGE}.gz")
set(QDV_CHANGELOG_GZ "${QDV_DOCUMENTS_DIR}/changelog.gz")
add_custom_command(
    OUTPUT "${QDV_MAN_PAGE_GZ}" "${QDV_CHANGELOG_GZ}"
    COMMAND "${QDV_GZIP}" -9nkf "${QDV_MAN_PAGE}" "${QDV_DOCUMENTS_DIR}/changelog"
    DEPENDS "${QDV_MAN_PAGE}" "${QDV_DOCUMENTS_DIR}/changelog"
    COMMENT "Compressing the man page and the changelog"
    VERBATIM)
add_custom_target(qdv_documents ALL DEPENDS "${QDV_MAN_PAGE_GZ}" "${QDV_CHANGELOG_GZ}")
