# What goes out with qdv beside the program: the man page, the licence and
# the terms of the libraries linked into the program, and for the .deb its
# copyright file and changelog, all dated by the source date.
include_guard(GLOBAL)

include(QdvPublisher)

file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" QDV_COPYRIGHT_NOTICE REGEX "^Copyright " LIMIT_COUNT 1
     ENCODING UTF-8)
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

# How those parts came into the program, as the documents say it.
if(QDV_STATIC_PIE OR (WIN32 AND QDV_STATIC))
    set(QDV_LINKED_BY "static link")
else()
    set(QDV_LINKED_BY "link")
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

# Each packaging/runtime/<library>.json holds the library's copyright
# statements (one a line) and a comment on how it comes into the program
# (where @QDV_HOMEPAGE@ stands for the publisher's homepage), its
# licence as SPDX and as Debian names it, the text of that licence as the
# library's Debian package words it (one line an entry, "" between
# paragraphs) and, where that text refers to it, full-text: the file in
# packaging/runtime that holds the licence in full (Debian has it in
# /usr/share/common-licenses). CMake's own JSON reader reads it.
function(qdv_read_runtime library prefix)
    set(path "packaging/runtime/${library}.json")
    file(READ "${PROJECT_SOURCE_DIR}/${path}" json)
    # A changed notice makes the documents again.
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${PROJECT_SOURCE_DIR}/${path}")
    string(JSON type ERROR_VARIABLE error TYPE "${json}")
    if(NOT type STREQUAL "OBJECT")
        message(FATAL_ERROR "${path} is not a JSON object: ${error}")
    endif()
    foreach(field copyright comment spdx licence full-text text)
        string(JSON type ERROR_VARIABLE error TYPE "${json}" ${field})
        set(wanted STRING)
        if(field MATCHES "^(copyright|text)$")
            set(wanted ARRAY)
        endif()
        if(type STREQUAL "full-text-NOTFOUND")
            set(value "")
        elseif(type MATCHES "NOTFOUND$")
            message(FATAL_ERROR "${path} has no ${field}")
        elseif(NOT type STREQUAL wanted)
            message(FATAL_ERROR "${path}: its ${field} is a JSON ${type}, not ${wanted}")
        elseif(wanted STREQUAL "STRING")
            string(JSON value GET "${json}" ${field})
            if(value MATCHES "\n")
                message(FATAL_ERROR "${path}: its ${field} is more than one line")
            endif()
        else()
            # The lines, each a string, joined by line ends.
            string(JSON count LENGTH "${json}" ${field})
            set(value "")
            set(index 0)
            while(index LESS count)
                string(JSON type TYPE "${json}" ${field} ${index})
                if(NOT type STREQUAL "STRING")
                    message(FATAL_ERROR "${path}: line ${index} of its ${field} is not a string")
                endif()
                string(JSON line GET "${json}" ${field} ${index})
                if(index GREATER 0)
                    string(APPEND value "\n")
                endif()
                string(APPEND value "${line}")
                math(EXPR index "${index} + 1")
            endwhile()
        endif()
        if(value STREQUAL "" AND NOT field STREQUAL "full-text")
            message(FATAL_ERROR "${path}: its ${field} is empty")
        endif()
        string(MAKE_C_IDENTIFIER "${field}" key)
        string(TOUPPER "${key}" key)
        set(${prefix}_${key} "${value}" PARENT_SCOPE)
    endforeach()
endfunction()

# A text as the lines of a deb822 field after its first: each line indented,
# an empty one (or one of blanks or a form feed, which would end the
# paragraph) made a dot.
function(qdv_deb822_lines var text)
    string(ASCII 12 form_feed)
    string(REGEX REPLACE "\n[ \t${form_feed}]*\n" "\n\n" text "${text}")
    string(REGEX REPLACE "\n[ \t${form_feed}]*\n" "\n\n" text "${text}")
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text "${text}")
    set(${var} " ${text}" PARENT_SCOPE)
endfunction()

# The words of a licence text, to compare two that are wrapped differently.
function(qdv_licence_words var text)
    string(REGEX REPLACE "[ \n]+" " " text "${text}")
    string(STRIP "${text}" text)
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# qdv's own code and each library: one Files paragraph for the program,
# holding every copyright and the conjunction of every licence, then one
# License paragraph with the text of each licence. For that paragraph:
#   QDV_PROGRAM_COPYRIGHTS  its Copyright field
#   QDV_PROGRAM_LICENCES    its License field, as Debian names the licences
#   QDV_PROGRAM_PARTS       a Comment's lines naming each part and its licence
#   QDV_SPDX_EXPRESSION     the program's licence as SPDX
# and qdv_licence_paragraphs(<var> DEBIAN|FULL) for the License paragraphs,
# pointing to /usr/share/common-licenses (DEBIAN) or with every text whole.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license_text)
# The text after the title and the copyright line.
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" license_text "${license_text}")
string(STRIP "${license_text}" license_text)
# Each licence's text and full text, under its name made a C identifier.
set(licence_names Expat)
set(licence_Expat_text "${license_text}")
set(licence_Expat_full "")
set(QDV_PROGRAM_COPYRIGHTS "${QDV_COPYRIGHT}")
set(QDV_PROGRAM_PARTS " qdv's own code, Expat.")
set(spdx_terms MIT)
foreach(library IN LISTS runtime_libraries)
    qdv_read_runtime(${library} runtime)
    string(REPLACE "\n" "\n           " copyrights "${runtime_COPYRIGHT}")
    string(APPEND QDV_PROGRAM_COPYRIGHTS "\n           ${copyrights}")
    set(licence "${runtime_LICENCE}")
    set(text "${runtime_TEXT}")
    string(REPLACE "@QDV_HOMEPAGE@" "${QDV_HOMEPAGE}" comment "${runtime_COMMENT}")
    string(APPEND QDV_PROGRAM_PARTS "\n .\n ${library}, ${licence}: ${comment}")
    list(APPEND spdx_terms "${runtime_SPDX}")
    string(MAKE_C_IDENTIFIER "${licence}" key)
    if(licence IN_LIST licence_names)
        # One paragraph per licence: two libraries under it must word it alike.
        qdv_licence_words(words_a "${licence_${key}_text}")
        qdv_licence_words(words_b "${text}")
        if(NOT words_a STREQUAL words_b)
            message(FATAL_ERROR "packaging/runtime/${library}.json words ${licence} otherwise "
                                "than the other parts under it")
        endif()
    else()
        list(APPEND licence_names "${licence}")
        set(licence_${key}_text "${text}")
        set(licence_${key}_full "${runtime_FULL_TEXT}")
    endif()
endforeach()
list(JOIN licence_names " and " QDV_PROGRAM_LICENCES)
list(REMOVE_DUPLICATES spdx_terms)
list(JOIN spdx_terms " AND " QDV_SPDX_EXPRESSION)

function(qdv_licence_paragraphs var form)
    set(paragraphs "")
    foreach(licence IN LISTS licence_names)
        string(MAKE_C_IDENTIFIER "${licence}" key)
        set(text "${licence_${key}_text}")
        set(full "${licence_${key}_full}")
        if(full AND form STREQUAL "DEBIAN")
            string(APPEND text "\n\nOn Debian systems, the full text of the licence is in\n"
                   "/usr/share/common-licenses/${full}.")
        elseif(full)
            file(READ "${PROJECT_SOURCE_DIR}/packaging/runtime/${full}" full_text)
            set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                         "${PROJECT_SOURCE_DIR}/packaging/runtime/${full}")
            string(STRIP "${full_text}" full_text)
            string(APPEND text "\n\nThe full text of the licence follows.\n\n${full_text}")
        endif()
        qdv_deb822_lines(text "${text}")
        string(APPEND paragraphs "\nLicense: ${licence}\n${text}\n")
    endforeach()
    set(${var} "${paragraphs}" PARENT_SCOPE)
endfunction()

# Where the program is installed, below the prefix.
set(QDV_INSTALLED_PROGRAM "${CMAKE_INSTALL_BINDIR}/qdv${CMAKE_EXECUTABLE_SUFFIX}")

# The notices go with every package but the .deb, to any system: the
# licences in full. A zip's text files have Windows' line ends.
set(QDV_PROGRAM_FILE "${QDV_INSTALLED_PROGRAM}")
qdv_licence_paragraphs(QDV_LICENCE_PARAGRAPHS FULL)
set(QDV_THIRD_PARTY_NOTICES "${QDV_DOCUMENTS_DIR}/THIRD-PARTY-NOTICES.txt")
configure_file("${PROJECT_SOURCE_DIR}/packaging/third-party-notices.in"
               "${QDV_THIRD_PARTY_NOTICES}" @ONLY)
set(QDV_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# The user's README names the publisher, each setting as a code span
# (QDV_MARKDOWN_<setting>, from QdvPublisher).
set(QDV_USER_README "${QDV_DOCUMENTS_DIR}/README.md")
configure_file("${PROJECT_SOURCE_DIR}/packaging/README.md.in" "${QDV_USER_README}" @ONLY)
if(WIN32)
    foreach(document QDV_THIRD_PARTY_NOTICES QDV_LICENSE QDV_USER_README)
        get_filename_component(name "${${document}}" NAME)
        file(READ "${${document}}" text)
        string(REPLACE "\n" "\r\n" text "${text}")
        set(${document} "${QDV_DOCUMENTS_DIR}/windows/${name}")
        qdv_write_if_changed("${${document}}" "${text}")
    endforeach()
endif()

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
set(QDV_PROGRAM_FILE "usr/${QDV_INSTALLED_PROGRAM}")
qdv_licence_paragraphs(QDV_LICENCE_PARAGRAPHS DEBIAN)
set(QDV_DEBIAN_COPYRIGHT "${QDV_DOCUMENTS_DIR}/copyright")
configure_file("${PROJECT_SOURCE_DIR}/packaging/copyright.in" "${QDV_DEBIAN_COPYRIGHT}" @ONLY)

# Debian wants the man page and the changelog compressed, without a name or
# time in the gzip header.
find_program(QDV_GZIP gzip REQUIRED)
set(QDV_MAN_PAGE "${QDV_DOCUMENTS_DIR}/qdv.1") # naming the publisher in roff, QDV_ROFF_<setting>
configure_file("${PROJECT_SOURCE_DIR}/man/qdv.1.in" "${QDV_MAN_PAGE}" @ONLY)
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" latest_entry LIMIT_COUNT 1 ENCODING UTF-8)
if(NOT latest_entry MATCHES "^qdv \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "The latest entry of packaging/changelog is not for version "
                        "${PROJECT_VERSION}: ${latest_entry}")
endif()
# Its trailers name the publisher.
set(QDV_DEBIAN_CHANGELOG "${QDV_DOCUMENTS_DIR}/changelog")
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog" "${QDV_DEBIAN_CHANGELOG}" @ONLY)
set(QDV_CHANGELOG_GZ "${QDV_DOCUMENTS_DIR}/changelog.gz")
set(compressed "${QDV_CHANGELOG_GZ}")
set(uncompressed "${QDV_DEBIAN_CHANGELOG}")
# A distribution compresses its man pages by its own rules.
set(QDV_INSTALLED_MAN_PAGE "${QDV_MAN_PAGE}")
if(QDV_COMPRESS_MAN_PAGE)
    set(QDV_INSTALLED_MAN_PAGE "${QDV_MAN_PAGE}.gz")
    list(APPEND compressed "${QDV_INSTALLED_MAN_PAGE}")
    list(APPEND uncompressed "${QDV_MAN_PAGE}")
endif()
add_custom_command(
    OUTPUT ${compressed}
    COMMAND "${QDV_GZIP}" -9nkf ${uncompressed}
    DEPENDS ${uncompressed}
    COMMENT "Compressing the documents"
    VERBATIM)
add_custom_target(qdv_documents ALL DEPENDS ${compressed})
