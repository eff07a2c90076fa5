# The settings of whoever publishes qdv, set once: every package and document
# that names a maintainer, a bug address, a home page or a supplier takes it
# from here. They are outside input, so each is checked for what it is, and
# every format it reaches quotes it (cmake/QdvQuote.cmake).
#
# QDV_PUBLISHER_SETTINGS lists them; QDV_PUBLISHER_PLACEHOLDERS those still
# at their placeholder; QDV_PUBLISHER_CACHE is a cmake -C script that sets
# them all, for the builds of other presets that pass them on.
#
# QDV_BUILD_MANIFEST names the build's one hand-off file, qdv-build.json,
# which whatever runs after the configure (cpack's scripts, the writers, the
# checks) reads; qdv_build_manifest(<var>) gives what every build's holds:
# the version, the commit and source date, and these settings as "publisher".
include_guard(GLOBAL)
include(QdvQuote)
include(QdvSourceDate)

set(QDV_PUBLISHER_SETTINGS QDV_PACKAGE_CONTACT QDV_BUG_REPORT QDV_HOMEPAGE QDV_VENDOR
    QDV_DOWNLOAD_URL QDV_WINGET_PACKAGE_ID)
set(qdv_placeholder_QDV_PACKAGE_CONTACT "The qdv developers <maintainers@qdv.invalid>")
set(qdv_placeholder_QDV_BUG_REPORT "bugs@qdv.invalid")
set(qdv_placeholder_QDV_HOMEPAGE "https://qdv.invalid/")
set(qdv_placeholder_QDV_VENDOR "The qdv developers")
set(qdv_placeholder_QDV_DOWNLOAD_URL "https://qdv.invalid/download/")
set(qdv_placeholder_QDV_WINGET_PACKAGE_ID "qdv.qdv")

set(QDV_PACKAGE_CONTACT "${qdv_placeholder_QDV_PACKAGE_CONTACT}" CACHE STRING
    "Maintainer of the packages, as Name <e-mail address>")
set(QDV_BUG_REPORT "${qdv_placeholder_QDV_BUG_REPORT}" CACHE STRING
    "The e-mail address for bug reports, named in the man page and the packages")
set(QDV_HOMEPAGE "${qdv_placeholder_QDV_HOMEPAGE}" CACHE STRING
    "The project's home page, an https URL, named in the packages and the SBOMs")
set(QDV_VENDOR "${qdv_placeholder_QDV_VENDOR}" CACHE STRING
    "Who publishes the packages, named as vendor and as the SBOMs' supplier")
set(QDV_DOWNLOAD_URL "${qdv_placeholder_QDV_DOWNLOAD_URL}" CACHE STRING
    "The https folder, ending in /, where the release's files are published, for the manifests")
set(QDV_WINGET_PACKAGE_ID "${qdv_placeholder_QDV_WINGET_PACKAGE_ID}" CACHE STRING
    "winget's PackageIdentifier of qdv, as Publisher.qdv")
# Only the repositories name it (cmake/QdvRepository.cmake checks it), so the
# packages' builds are not given it.
set(qdv_placeholder_QDV_REPOSITORY_URL "https://qdv.invalid/repository/")
set(QDV_REPOSITORY_URL "${qdv_placeholder_QDV_REPOSITORY_URL}" CACHE STRING
    "The https folder, ending in /, where the apt/ and rpm/ repositories are served")

# What each must be. A name is one line of printable text (UTF-8 welcome)
# without the angle brackets that delimit an address; an address is a plain
# dot-atom one, which every format carries without its own quoting rules.
set(qdv_atom "[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+")
set(qdv_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
set(qdv_email "${qdv_atom}(\\.${qdv_atom})*@${qdv_label}(\\.${qdv_label})+")
set(qdv_name "[^<> ]([^<>]*[^<> ])?")
set(qdv_url_chars "[A-Za-z0-9._~!$&'()*+,;=:@/%-]")
# No quote (the manifests' YAML and JSON), nor $, which Scoop reads as its
# own variables ($version) in a manifest's url and refuses.
set(qdv_folder_chars "[A-Za-z0-9._~!&()*+,;=:@/%-]")
# Nor $, a comma or ;: dnf expands $variables in a .repo and splits baseurl at
# commas, and CMake splits lists at ;.
set(qdv_repository_chars "[A-Za-z0-9._~!&()*+=:@/%-]")
# Enough for any name, address or URL, and short enough for every field.
set(qdv_publisher_most 256)

function(qdv_check_publisher_setting setting)
    set(value "${${setting}}")
    qdv_check_text(${setting} "${value}" ${qdv_publisher_most})
    if(setting STREQUAL "QDV_PACKAGE_CONTACT")
        set(pattern "^${qdv_name} <${qdv_email}>$")
        set(what "a name and an e-mail address, as Jane Doe <jane@example.org>")
    elseif(setting STREQUAL "QDV_BUG_REPORT")
        set(pattern "^${qdv_email}$")
        set(what "an e-mail address, as bugs@example.org")
    elseif(setting STREQUAL "QDV_HOMEPAGE")
        set(pattern "^https://${qdv_label}(\\.${qdv_label})*(:[0-9]+)?(/${qdv_url_chars}*)?(\\?(${qdv_url_chars}|\\?)*)?(#(${qdv_url_chars}|[?#])*)?$")
        set(what "an https URL, as https://example.org/qdv/, with any other character %-encoded")
    elseif(setting STREQUAL "QDV_DOWNLOAD_URL")
        # A folder: the manifests append the file names to it.
        set(pattern "^https://${qdv_label}(\\.${qdv_label})*(:[0-9]+)?/(${qdv_folder_chars}*/)?$")
        string(CONCAT what "the https URL of a folder, ending in /, as "
               "https://example.org/qdv/${PROJECT_VERSION}/, with quotes, $ and any other "
               "character %-encoded")
    elseif(setting STREQUAL "QDV_REPOSITORY_URL")
        # A folder: apt/ and rpm/ are appended to it.
        set(pattern "^https://${qdv_label}(\\.${qdv_label})*(:[0-9]+)?/(${qdv_repository_chars}*/)?$")
        string(CONCAT what "the https URL of a folder, ending in /, as "
               "https://example.org/qdv/repository/, with quotes, $, commas and any other "
               "character %-encoded")
    elseif(setting STREQUAL "QDV_WINGET_PACKAGE_ID")
        # winget's pattern: parts without spaces or \/:*?"<>|, joined by dots;
        # their number and lengths are counted below.
        set(pattern "^[^. \\/:*?\"<>|]+(\\.[^. \\/:*?\"<>|]+)+$")
        string(CONCAT what "a winget PackageIdentifier, as Publisher.qdv: 2 to 8 parts of 1 to "
               "32 bytes without spaces (of any kind) or \\/:*?\"<>|, joined by dots, at most "
               "128 bytes in all")
    elseif(setting STREQUAL "QDV_VENDOR")
        set(pattern "^${qdv_name}$")
        string(CONCAT what "a name on one line of two characters or more (winget's "
               "Publisher), as Example Ltd")
    else()
        set(pattern "^${qdv_name}$")
        set(what "a name on one line, as Example Ltd")
    endif()
    set(valid ON)
    if(NOT value MATCHES "${pattern}")
        set(valid OFF)
    endif()
    # A % must start an escape: %25 for itself.
    string(REGEX REPLACE "%[0-9A-Fa-f][0-9A-Fa-f]" "" unescaped "${value}")
    if(setting STREQUAL "QDV_WINGET_PACKAGE_ID")
        string(LENGTH "${value}" length)
        string(REGEX MATCHALL "\\." dots "${value}")
        list(LENGTH dots dots)
        string(REPEAT "[^.]" 33 too_long_part)
        if(length GREATER 128 OR dots GREATER 7 OR value MATCHES "${too_long_part}")
            set(valid OFF)
        endif()
        # winget's \s is every Unicode space, not only U+0020.
        qdv_utf8_characters(characters "${value}")
        foreach(character IN LISTS characters)
            if(character MATCHES "^[0-9]+:(133|160|5760|819[2-9]|820[0-2]|8239|8287|12288):")
                set(valid OFF)
            endif()
        endforeach()
    endif()
    if(setting STREQUAL "QDV_VENDOR")
        qdv_utf8_characters(characters "${value}")
        list(LENGTH characters count)
        if(count LESS 2)
            set(valid OFF)
        endif()
    endif()
    if(setting MATCHES "^QDV_(HOMEPAGE|DOWNLOAD_URL|REPOSITORY_URL)$" AND unescaped MATCHES "%")
        set(valid OFF)
    endif()
    if(NOT valid)
        message(FATAL_ERROR "${setting} must be ${what}, not '${value}'")
    endif()
endfunction()

set(QDV_PUBLISHER_PLACEHOLDERS)
set(qdv_publisher_cache "cmake_policy(VERSION 3.25)\n") # cmake -C sets none
foreach(setting IN LISTS QDV_PUBLISHER_SETTINGS)
    qdv_check_publisher_setting(${setting})
    if("${${setting}}" STREQUAL "${qdv_placeholder_${setting}}")
        list(APPEND QDV_PUBLISHER_PLACEHOLDERS ${setting})
    endif()
    qdv_quote_cmake(quoted "${${setting}}")
    string(APPEND qdv_publisher_cache "set(${setting} ${quoted} CACHE STRING \"\" FORCE)\n")
endforeach()
set(QDV_PUBLISHER_CACHE "${PROJECT_BINARY_DIR}/publisher-settings.cmake")
# The builds that read it configure again when it changes.
qdv_write_if_changed("${QDV_PUBLISHER_CACHE}" "${qdv_publisher_cache}")

# The parts of the contact, for the formats that want them apart.
string(REGEX MATCH "^(.*) <([^<>]*)>$" qdv_contact "${QDV_PACKAGE_CONTACT}")
set(QDV_CONTACT_NAME "${CMAKE_MATCH_1}")
set(QDV_CONTACT_EMAIL "${CMAKE_MATCH_2}")

set(QDV_BUILD_MANIFEST "${PROJECT_BINARY_DIR}/qdv-build.json")
function(qdv_build_manifest var)
    set(publisher "{}")
    foreach(setting IN LISTS QDV_PUBLISHER_SETTINGS ITEMS QDV_CONTACT_NAME QDV_CONTACT_EMAIL)
        qdv_quote_json(quoted "${${setting}}")
        string(JSON publisher SET "${publisher}" "${setting}" "${quoted}")
    endforeach()
    set(manifest "{}")
    foreach(field IN ITEMS version=PROJECT_VERSION commit=QDV_SOURCE_COMMIT
                           source_date_epoch=QDV_SOURCE_DATE_EPOCH)
        string(REGEX MATCH "^([^=]+)=(.+)$" match "${field}")
        qdv_quote_json(value "${${CMAKE_MATCH_2}}")
        string(JSON manifest SET "${manifest}" "${CMAKE_MATCH_1}" "${value}")
    endforeach()
    string(JSON manifest SET "${manifest}" publisher "${publisher}")
    set(${var} "${manifest}" PARENT_SCOPE)
endfunction()
