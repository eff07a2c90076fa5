# cmake -DNODE=... -DNPM=... -DDIR=<folder in the build tree> -DACTION=install|validate
#       [-DRELEASE_DIR=...] -P validate.cmake
#
# install: puts check_sbom.mjs into DIR with the modules that package-lock.json
# pins in DIR/node_modules (node resolves a module's imports from where the
# module is). They come from npm's cache only: nothing is fetched while the
# release set is made or checked. Without them it fails, its first line
# saying how to get them. Configuring the release set runs it, and reports the
# schema check as skipped if it fails (an error where CI=true).
# validate: installs them if that has not been done, and validates every SBOM
# in RELEASE_DIR with check_sbom.mjs.
file(MAKE_DIRECTORY "${DIR}")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/check_sbom.mjs" "${DIR}/check_sbom.mjs" ONLY_IF_DIFFERENT)
file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/package-lock.json" lock)
set(stamp "${DIR}/node_modules/.qdv-lock-sha256")
set(installed "")
if(EXISTS "${stamp}")
    file(READ "${stamp}" installed)
endif()
if(NOT installed STREQUAL lock)
    foreach(file package.json package-lock.json)
        file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/${file}" "${DIR}/${file}" ONLY_IF_DIFFERENT)
    endforeach()
    execute_process(COMMAND "${NPM}" ci --prefix "${DIR}" --offline --ignore-scripts --no-audit
                            --no-fund --no-update-notifier --loglevel=error
                    RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        # The first line is the reason, which configuring reads.
        message(NOTICE "the CycloneDX validator's modules are not in npm's cache: run npm ci "
                       "once, online, in a copy of tests/sbom (HACKING.md, Releases), and npm "
                       "keeps them there")
        message(FATAL_ERROR "npm ci --offline failed:\n${errors}")
    endif()
    file(WRITE "${stamp}" "${lock}")
endif()
if(ACTION STREQUAL "install")
    return()
endif()
file(GLOB sboms "${RELEASE_DIR}/*.cdx.json")
if(NOT sboms)
    message(FATAL_ERROR "${RELEASE_DIR} holds no SBOM")
endif()
execute_process(COMMAND "${NODE}" "${DIR}/check_sbom.mjs" ${sboms} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "An SBOM is not valid CycloneDX")
endif()
