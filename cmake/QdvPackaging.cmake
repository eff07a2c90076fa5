# CPack settings: a .zip (and an .msi) on Windows; a .tar.gz and a .deb
# elsewhere, and an .rpm for the musl targets. CPack's RPM generator makes the
# .rpm; the others are made once each by the packaging writers
# (cpack/QdvWritePackage.cmake, run by CPack's External generator), as
# CPack 3.25's own generators give them a gzip control archive, the builder
# as owner and local times.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME qdv)
# cpack reads these settings back from the CMake files it is given: written
# verbatim, a publisher's value stays a value, whatever characters it holds.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_VENDOR "${QDV_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${QDV_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QDV_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "qdv is a console program whose whole output is the line QDV. followed by"
    "the word Tomelvik with no line end after it. It ignores its arguments, its"
    "environment and its standard input, never waits, writes nothing to standard"
    "error, and exits with status 0, also when a write to standard output fails."
    "A reader that closes the pipe early ends it by SIGPIPE, as it would any"
    "program, unless SIGPIPE is ignored.")
set(CPACK_RESOURCE_FILE_README "${QDV_USER_README}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

# What the SBOMs say of the build, for qdv-build.json below: with the
# publisher, the commit and the source date, the target's naming and program,
# and the libraries linked in with the file of each that the link used.
if(QDV_SBOM AND NOT QDV_SOURCE_COMMIT MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "QDV_SBOM needs a git checkout or a source archive: an SBOM names "
                        "the commit it was built from")
endif()
qdv_build_manifest(qdv_build_manifest)
foreach(field IN ITEMS program_file=QDV_INSTALLED_PROGRAM
                       debian_architecture=QDV_TARGET_DEBIAN_ARCHITECTURE
                       rpm_architecture=QDV_TARGET_RPM_ARCHITECTURE)
    string(REGEX MATCH "^([^=]+)=(.+)$" match "${field}")
    qdv_quote_json(value "${${CMAKE_MATCH_2}}")
    string(JSON qdv_build_manifest SET "${qdv_build_manifest}" "${CMAKE_MATCH_1}" "${value}")
endforeach()
block()
    set(runtime "[]")
    foreach(entry IN LISTS QDV_RUNTIME_FILES)
        string(REGEX MATCH "^([^=]+)=(.+)$" match "${entry}")
        file(REAL_PATH "${CMAKE_MATCH_2}" file)
        qdv_quote_json(library "${CMAKE_MATCH_1}")
        qdv_quote_json(file "${file}")
        string(JSON length LENGTH "${runtime}")
        string(JSON runtime SET "${runtime}" ${length} "{\"library\": ${library}, \"file\": ${file}}")
    endforeach()
    string(JSON qdv_build_manifest SET "${qdv_build_manifest}" runtime "${runtime}")
    set(qdv_build_manifest "${qdv_build_manifest}" PARENT_SCOPE)
endblock()

# The SBOM writer, the MSI's and the RPM changelog's are Python, run by
# Debian's interpreter, whose python3-debian reads the changelog.
find_program(QDV_PYTHON3 python3 HINTS /usr/bin)
if(QDV_SBOM AND NOT QDV_PYTHON3)
    message(FATAL_ERROR "QDV_SBOM needs python3 (Debian: python3 python3-debian)")
endif()
qdv_quote_cmake(QDV_CPACK_PYTHON3 "${QDV_PYTHON3}")
if(WIN32)
    # The Windows Installer package is made from the zip's tree, once the zip
    # is made (cpack/QdvPackageMsi.cmake); wixl makes x64 packages only.
    set(QDV_MSI_FILE "")
    find_program(QDV_WIXL wixl)
    find_program(QDV_MSIBUILD msibuild)
    find_program(QDV_MSIINFO msiinfo)
    find_program(QDV_FAKETIME faketime)
    if(NOT QDV_TARGET_PROCESSOR STREQUAL "x86_64")
        message(STATUS "No .msi is made for ${QDV_TARGET_PROCESSOR}: wixl makes x64 packages only")
    elseif(QDV_WIXL AND QDV_MSIBUILD AND QDV_MSIINFO AND QDV_FAKETIME AND QDV_PYTHON3)
        set(QDV_MSI_FILE "qdv-${PROJECT_VERSION}-${QDV_TARGET_PROCESSOR}.msi")
    else()
        message(STATUS "wixl, msibuild, faketime or python3 not found (Debian: wixl msitools "
                       "faketime python3): no .msi is made")
    endif()
    foreach(name IN ITEMS MSI_FILE=QDV_MSI_FILE WIXL=QDV_WIXL MSIBUILD=QDV_MSIBUILD
                          MSIINFO=QDV_MSIINFO FAKETIME=QDV_FAKETIME)
        string(REGEX MATCH "^([^=]+)=(.+)$" match "${name}")
        qdv_quote_cmake(QDV_CPACK_${CMAKE_MATCH_1} "${${CMAKE_MATCH_2}}")
    endforeach()
    qdv_quote_cmake(QDV_CPACK_PACKAGE_MSI "${CMAKE_CURRENT_LIST_DIR}/cpack/QdvPackageMsi.cmake")
else()
    set(QDV_CPACK_MSI_FILE [[""]])
endif()

include(QdvSigning)
string(JSON qdv_build_manifest SET "${qdv_build_manifest}" signing "${QDV_SIGNING_MANIFEST}")
# Read by cpack for each generator, with the manifest, which dates the
# packages, names the signing keys and says what each package holds.
foreach(name IN ITEMS BINARY_DIR=PROJECT_BINARY_DIR BUILD_MANIFEST=QDV_BUILD_MANIFEST)
    string(REGEX MATCH "^([^=]+)=(.+)$" match "${name}")
    qdv_quote_cmake(QDV_CPACK_${CMAKE_MATCH_1} "${${CMAKE_MATCH_2}}")
endforeach()
qdv_quote_cmake(QDV_CPACK_LOCALE "${CMAKE_CURRENT_LIST_DIR}/QdvLocale.cmake")
qdv_quote_cmake(QDV_CPACK_RPM_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/cpack/QdvRpmDirectory.cmake")
qdv_quote_cmake(QDV_CPACK_PACKAGE_SBOM "${CMAKE_CURRENT_LIST_DIR}/cpack/QdvPackageSbom.cmake")
qdv_quote_cmake(QDV_CPACK_SIGN_PACKAGE "${CMAKE_CURRENT_LIST_DIR}/cpack/QdvSignPackage.cmake")
qdv_quote_cmake(QDV_CPACK_STAGE_PACKAGE "${CMAKE_CURRENT_LIST_DIR}/cpack/QdvStagePackage.cmake")
# The tools the writers make the packages with: the factory needs them, and
# cpack stops, naming the Debian package, where one is missing.
find_program(QDV_BSDTAR bsdtar)
set(tools QDV_PYTHON3=PYTHON3 QDV_BSDTAR=BSDTAR)
if(NOT WIN32)
    find_program(QDV_DPKG_DEB dpkg-deb)
    find_program(QDV_DPKG_SHLIBDEPS dpkg-shlibdeps) # the libraries a dynamic qdv needs
    list(APPEND tools QDV_DPKG_DEB=DPKG_DEB QDV_DPKG_SHLIBDEPS=DPKG_SHLIBDEPS)
endif()
foreach(name IN LISTS tools)
    string(REGEX MATCH "^([^=]+)=(.+)$" match "${name}")
    qdv_quote_cmake(QDV_CPACK_${CMAKE_MATCH_2} "${${CMAKE_MATCH_1}}")
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/cpack/QdvCPackProjectConfig.cmake.in"
               "${PROJECT_BINARY_DIR}/QdvCPackProjectConfig.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/QdvCPackProjectConfig.cmake")

# Archives are named after the target, processor and C library included:
# qdv-<version>-x86_64-linux-musl.tar.gz holds one folder of the same name.
set(CPACK_SYSTEM_NAME "${QDV_ARCHIVE_TRIPLE}")
set(CPACK_PACKAGE_FILE_NAME "qdv-${PROJECT_VERSION}-${QDV_ARCHIVE_TRIPLE}")
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/cpack/QdvWritePackage.cmake")
set(CPACK_GENERATOR External)
set(package_files "{}")
if(WIN32)
    string(JSON package_files SET "${package_files}" ZIP "\"${CPACK_PACKAGE_FILE_NAME}.zip\"")
    if(QDV_MSI_FILE)
        string(JSON package_files SET "${package_files}" MSI "\"${QDV_MSI_FILE}\"")
    endif()
else()
    string(JSON package_files SET "${package_files}" TGZ "\"${CPACK_PACKAGE_FILE_NAME}.tar.gz\"")
    string(JSON package_files SET "${package_files}" DEB
           "\"qdv_${PROJECT_VERSION}_${QDV_TARGET_DEBIAN_ARCHITECTURE}.deb\"")
    # RPMs of the published Linux targets, where rpmbuild is installed.
    find_program(QDV_RPMBUILD rpmbuild)
    if(QDV_C_LIBRARY STREQUAL "musl" AND QDV_RPMBUILD AND QDV_PYTHON3)
        list(APPEND CPACK_GENERATOR RPM)
        include(QdvRpm)
        string(JSON package_files SET "${package_files}" RPM "\"${CPACK_RPM_FILE_NAME}\"")
    elseif(QDV_C_LIBRARY STREQUAL "musl")
        message(STATUS "rpmbuild or python3 not found (Debian: rpm python3-debian): no .rpm "
                       "is made")
    endif()
endif()

# The build's one hand-off file, written once here: what its packages are and
# what the SBOMs say of it, for the scripts that cpack runs and for the tests,
# which read it rather than take a file name apart.
string(JSON qdv_build_manifest SET "${qdv_build_manifest}" packages "${package_files}")
qdv_write_if_changed("${QDV_BUILD_MANIFEST}" "${qdv_build_manifest}\n")

include(CPack)
# cpack reads what CPack wrote with no policy set, and would replace @NAME@ in
# a value with one of its own variables.
foreach(config IN ITEMS "${CPACK_OUTPUT_CONFIG_FILE}" "${CPACK_SOURCE_OUTPUT_CONFIG_FILE}")
    file(READ "${config}" text)
    file(WRITE "${config}" "cmake_policy(VERSION 3.25)\n${text}")
endforeach()
