# cmake -DNPM=... -DDIR=<folder in the build tree> -P install.cmake
#
# Puts the SBOM checker into DIR, run as node DIR/check_sbom.mjs, with the
# packages that package-lock.json pins in DIR/node_modules, installed unless
# they are there from this same lock file. Node resolves a module's imports
# from where the module is, hence the copy. npm keeps what it fetched in its
# cache, so a later install needs no network.
file(MAKE_DIRECTORY "${DIR}")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/check_sbom.mjs" "${DIR}/check_sbom.mjs" ONLY_IF_DIFFERENT)
file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/package-lock.json" lock)
set(stamp "${DIR}/node_modules/.qdv-lock-sha256")
if(EXISTS "${stamp}")
    file(READ "${stamp}" installed)
    if(installed STREQUAL lock)
        return()
    endif()
endif()
foreach(file package.json package-lock.json)
    file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/${file}" "${DIR}/${file}" ONLY_IF_DIFFERENT)
endforeach()
execute_process(COMMAND "${NPM}" ci --prefix "${DIR}" --prefer-offline --ignore-scripts --no-audit
                        --no-fund --no-update-notifier --loglevel=error
                COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${stamp}" "${lock}")
