# The publisher's apt and dnf repositories (QDV_REPOSITORY, the repository
# preset): every .deb and .rpm of the release sets in QDV_RELEASE_SETS, in
# apt/ and rpm/ of the build tree, signed by QDV_SIGNING_KEY and naming
# QDV_REPOSITORY_URL. packaging/repository/repository.py writes them on every
# build, so that they follow the release sets, once it has verified every
# file of those sets against their signed SHA256SUMS, their SBOMs and the key.
#
# A repository is signed or not made: apt and dnf refuse an unsigned one
# unless told to trust it, and a tree marked for testing would still be one
# upload away from teaching users to turn the checks off.
include_guard(GLOBAL)
include(QdvPublisher)
include(QdvSigning)

if(QDV_REPOSITORY_URL STREQUAL qdv_default_QDV_REPOSITORY_URL)
    message(STATUS "The repositories name the placeholder QDV_REPOSITORY_URL "
                   "(${QDV_REPOSITORY_URL}): HACKING.md, Releases, says how to set it")
endif()
if(NOT QDV_OPENPGP_SIGNING)
    message(FATAL_ERROR "The repositories cannot be made unsigned: set QDV_SIGNING_KEY "
                        "(HACKING.md, Releases, Signing)")
endif()

set(QDV_RELEASE_SETS "" CACHE STRING
    "Absolute paths of the release folders whose packages the repositories hold (build/dist's)")
set(release_sets "${QDV_RELEASE_SETS}")
if(release_sets STREQUAL "")
    set(release_sets "${PROJECT_SOURCE_DIR}/build/dist/${PROJECT_NAME}-${PROJECT_VERSION}")
endif()
set(release_set_args)
foreach(release_set IN LISTS release_sets)
    qdv_check_text(QDV_RELEASE_SETS "${release_set}" 4095)
    # Made absolute against the folder the configure ran in, it would name another.
    if(NOT IS_ABSOLUTE "${release_set}")
        message(FATAL_ERROR "QDV_RELEASE_SETS must hold absolute paths, not '${release_set}'")
    endif()
    list(APPEND release_set_args --release-set "${release_set}")
endforeach()

find_program(QDV_PYTHON3 python3 HINTS /usr/bin REQUIRED)

# Rebuilders whose in-toto links apt-transport-in-toto checks each .deb
# against: their keys (imported into GNUPGHOME's keyring) go into the layout
# that the publisher's key signs, their URLs and that key into the method's
# configuration. packaging/settings.json declares the three settings, and
# QdvPublisher has checked each; what is left is how they fit together.
set(rebuilder_args)
foreach(key IN LISTS QDV_REBUILDER_KEYS)
    list(APPEND rebuilder_args --rebuilder-key "${key}")
endforeach()
foreach(url IN LISTS QDV_REBUILDER_URLS)
    list(APPEND rebuilder_args --rebuilder-url "${url}")
endforeach()
list(LENGTH QDV_REBUILDER_KEYS rebuilder_keys)
list(LENGTH QDV_REBUILDER_URLS rebuilder_urls)
if((rebuilder_keys EQUAL 0 AND rebuilder_urls GREATER 0)
   OR (rebuilder_urls EQUAL 0 AND rebuilder_keys GREATER 0))
    message(FATAL_ERROR "Set both QDV_REBUILDER_KEYS and QDV_REBUILDER_URLS, or neither")
endif()
if(rebuilder_keys GREATER 0 AND QDV_REBUILDER_THRESHOLD GREATER rebuilder_keys)
    message(FATAL_ERROR "QDV_REBUILDER_THRESHOLD must be a number from 1 to that of "
                        "QDV_REBUILDER_KEYS, not '${QDV_REBUILDER_THRESHOLD}'")
endif()
if(rebuilder_keys GREATER 0)
    execute_process(COMMAND "${QDV_PYTHON3}" -c "import in_toto" RESULT_VARIABLE no_in_toto
                    OUTPUT_QUIET ERROR_QUIET)
    if(no_in_toto)
        message(FATAL_ERROR "The in-toto layout of QDV_REBUILDER_KEYS needs the Debian "
                            "package in-toto")
    endif()
    list(APPEND rebuilder_args --rebuilder-threshold "${QDV_REBUILDER_THRESHOLD}")
else()
    message(STATUS "The apt repository names no rebuilders (QDV_REBUILDER_KEYS), so it has "
                   "no in-toto layout")
endif()
set(missing)
foreach(tool_package IN ITEMS APT_FTPARCHIVE:apt-ftparchive:apt-utils
                              CREATEREPO:createrepo_c:createrepo-c RPM:rpm:rpm
                              RPMKEYS:rpmkeys:rpm GPGV:gpgv:gpgv DPKG_DEB:dpkg-deb:dpkg)
    string(REPLACE ":" ";" tool_package "${tool_package}")
    list(GET tool_package 0 variable)
    list(GET tool_package 1 program)
    list(GET tool_package 2 package)
    find_program(QDV_${variable} ${program})
    if(NOT QDV_${variable})
        list(APPEND missing ${package})
    endif()
endforeach()
if(missing)
    list(JOIN missing " " missing)
    message(FATAL_ERROR "The repositories need the Debian packages ${missing}")
endif()

add_custom_target(
    repository ALL
    COMMAND "${QDV_PYTHON3}" -B "${PROJECT_SOURCE_DIR}/packaging/repository/repository.py"
            ${release_set_args} --output "${PROJECT_BINARY_DIR}" --url "${QDV_REPOSITORY_URL}"
            --targets "${PROJECT_SOURCE_DIR}/cmake/targets.json"
            --signing-key "${QDV_SIGNING_FINGERPRINT}" --gpg "${QDV_GPG}"
            --apt-ftparchive "${QDV_APT_FTPARCHIVE}" --createrepo "${QDV_CREATEREPO}"
            --rpm "${QDV_RPM}" --rpmkeys "${QDV_RPMKEYS}" --gpgv "${QDV_GPGV}"
            --dpkg-deb "${QDV_DPKG_DEB}" ${rebuilder_args}
    COMMENT "Writing the apt and rpm repositories in ${PROJECT_BINARY_DIR}"
    VERBATIM)
