# Run by cpack's External generator as its install script
# (QdvCPackProjectConfig.cmake): stages the tree of each package that
# QdvWritePackage.cmake makes, with cmake --install, stripped, as CPack's own
# generators staged them: the archive's one top folder with what a plain
# install takes, and the .deb's root with /usr holding the program and
# Debian's documents. Below _CPack_Packages, so that no install is recorded.
set(stage "${CPACK_TOPLEVEL_DIRECTORY}/stage")
file(REMOVE_RECURSE "${stage}")

# qdv_stage(<DESTDIR> <prefix> [<component>...]): installs the components
# (what a plain install takes if none) under <DESTDIR> into <prefix>, stripped.
function(qdv_stage destdir prefix)
    file(MAKE_DIRECTORY "${destdir}${prefix}")
    set(components ${ARGN})
    if(ARGC EQUAL 2)
        set(components ALL) # not a component's name: what a plain install takes
    endif()
    foreach(component IN LISTS components)
        set(only --component "${component}")
        if(component STREQUAL "ALL")
            set(only)
        endif()
        execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${destdir}" "${CMAKE_COMMAND}"
                                --install "${QDV_BINARY_DIR}" --prefix "${prefix}" --strip ${only}
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endfunction()

string(JSON packages GET "${qdv_manifest}" packages)
qdv_stage("" "${stage}/archive/${CPACK_PACKAGE_FILE_NAME}")
string(JSON deb ERROR_VARIABLE no_deb GET "${packages}" DEB)
if(NOT no_deb)
    # The .deb holds its licences in its copyright file, beside Debian's own documents.
    qdv_stage("${stage}/deb" /usr program debian)
endif()
