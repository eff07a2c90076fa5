# Run by cpack's External generator (QdvPackaging.cmake) as its package
# script, once QdvStagePackage.cmake has staged each package's tree: makes each
# package of it once, by dpkg-deb or bsdtar (packaging/write_package.py): the
# .tar.gz and the .deb on Linux; on Windows the zip, its qdv.exe signed first,
# and the MSI of the same tree. cpack then copies them out as
# CPACK_EXTERNAL_BUILT_PACKAGES.
# No other tool makes the same bytes: without one, no package is made.
set(tools PYTHON3=python3=python3 BSDTAR=bsdtar=libarchive-tools DPKG_DEB=dpkg-deb=dpkg)
if(NOT QDV_STATIC_PIE)
    list(APPEND tools DPKG_SHLIBDEPS=dpkg-shlibdeps=dpkg-dev)
endif()
foreach(tool IN LISTS tools)
    string(REGEX MATCH "^([^=]+)=([^=]+)=(.+)$" match "${tool}")
    if(DEFINED QDV_${CMAKE_MATCH_1} AND NOT QDV_${CMAKE_MATCH_1})
        message(FATAL_ERROR "Making the packages needs ${CMAKE_MATCH_2} (Debian: ${CMAKE_MATCH_3})")
    endif()
endforeach()
string(JSON packages GET "${qdv_manifest}" packages)
set(stage "${CPACK_TOPLEVEL_DIRECTORY}/stage") # as QdvStagePackage.cmake staged it
set(CPACK_EXTERNAL_BUILT_PACKAGES)

# qdv_write(<kind> <tree> [<option>...]): write_package.py makes the package
# of that kind that the manifest names, from <tree>.
function(qdv_write kind tree)
    string(JSON name GET "${packages}" ${kind})
    set(output "${CPACK_TOPLEVEL_DIRECTORY}/${name}")
    execute_process(
        COMMAND "${QDV_PYTHON3}" -B "${CMAKE_CURRENT_LIST_DIR}/../../packaging/write_package.py"
                --kind ${kind} --tree "${tree}" --output "${output}"
                --source-date-epoch "$ENV{SOURCE_DATE_EPOCH}" ${ARGN}
        COMMAND_ERROR_IS_FATAL ANY)
    set(CPACK_EXTERNAL_BUILT_PACKAGES ${CPACK_EXTERNAL_BUILT_PACKAGES} "${output}" PARENT_SCOPE)
endfunction()

set(top "${stage}/archive/${CPACK_PACKAGE_FILE_NAME}")
string(JSON zip ERROR_VARIABLE not_windows GET "${packages}" ZIP)
if(NOT not_windows)
    if(NOT QDV_AUTHENTICODE_KEY STREQUAL "")
        set(QDV_SIGNED_TREE "${top}")
        include("${QDV_SIGN_PACKAGE}")
    endif()
    qdv_write(ZIP "${top}" --bsdtar "${QDV_BSDTAR}")
    if(NOT QDV_MSI_FILE STREQUAL "")
        include("${QDV_PACKAGE_MSI}")
    endif()
else()
    qdv_write(TGZ "${top}" --bsdtar "${QDV_BSDTAR}")
    set(shlibdeps)
    if(NOT QDV_STATIC_PIE)
        set(shlibdeps --dpkg-shlibdeps "${QDV_DPKG_SHLIBDEPS}")
    endif()
    qdv_write(DEB "${stage}/deb" --dpkg-deb "${QDV_DPKG_DEB}" --manifest "${QDV_BUILD_MANIFEST}"
              --name "${CPACK_PACKAGE_NAME}" --summary "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}"
              --description "${CPACK_PACKAGE_DESCRIPTION}" ${shlibdeps})
endif()
