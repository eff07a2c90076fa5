# Where qdv and its documents go, by component: program (the program, its man
# page and README), notices (the licences, which the .deb holds in its
# copyright file instead) and debian (the .deb's own documents, left out of a
# plain install).
#
# Around the rules, the install notes which directories it makes, gives them
# fixed modes (QdvDirectoryModes.cmake) and, unless cpack is staging a
# package, adds every file and directory it made to the build tree's install
# record (QdvInstallRecord.cmake), for QdvUninstall.cmake.
# Directories that were there before (/usr/local/share/man, say) keep their
# modes and stay when qdv is uninstalled.
include_guard(GLOBAL)

set(man_dir "${CMAKE_INSTALL_MANDIR}/man1")
set(lintian_dir "${CMAKE_INSTALL_DATADIR}/lintian/overrides")
set(destinations "${CMAKE_INSTALL_BINDIR}" "${man_dir}" "${CMAKE_INSTALL_DOCDIR}" "${lintian_dir}")
# The record is a CMake list and a file of lines, which a ;, a bracket or a line
# end in a path would split: such a prefix is refused before anything is
# installed, and so before anything is left unrecorded.
install(CODE "
    set(qdv_destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    if(qdv_destination MATCHES \"[][;\\n\\r]\" AND NOT qdv_destination MATCHES \"/_CPack_Packages/\")
        message(FATAL_ERROR \"Not installing into '\${qdv_destination}': the install record \"
                            \"cannot hold a path with a ;, [, ] or line end\")
    endif()
    set(qdv_made_directories)
    foreach(destination IN ITEMS ${destinations})
        set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${destination}\")
        while(NOT EXISTS \"\${path}\")
            list(APPEND qdv_made_directories \"\${path}\")
            get_filename_component(path \"\${path}\" DIRECTORY)
        endwhile()
    endforeach()" ALL_COMPONENTS)

install(TARGETS qdv RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT program)
if(WIN32)
    # A Windows package is a folder the user opens: the documents belong at its top.
    install(FILES "${QDV_USER_README}" "${QDV_LICENSE}" "${QDV_THIRD_PARTY_NOTICES}"
            DESTINATION . COMPONENT program)
else()
    # Stripping leaves the compilers' version strings in .comment, which no one needs.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QDV_INSTALLED_PROGRAM}\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT program)
    install(FILES "${QDV_INSTALLED_MAN_PAGE}" DESTINATION "${man_dir}" COMPONENT program)
    install(FILES "${QDV_USER_README}" DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT program)
    install(FILES "${QDV_LICENSE}" "${QDV_THIRD_PARTY_NOTICES}"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT notices)
    # The .deb's own documents: its copyright file holds the licences.
    install(FILES "${QDV_DEBIAN_COPYRIGHT}" "${QDV_CHANGELOG_GZ}"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT debian EXCLUDE_FROM_ALL)
    if(QDV_STATIC_PIE)
        install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides"
                DESTINATION "${lintian_dir}" RENAME qdv COMPONENT debian EXCLUDE_FROM_ALL)
    endif()
endif()

install(CODE "
    include(\"${CMAKE_CURRENT_LIST_DIR}/scripts/QdvDirectoryModes.cmake\")
    qdv_set_directory_modes(\${qdv_made_directories})
    if(NOT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" MATCHES \"/_CPack_Packages/\")
        include(\"${CMAKE_CURRENT_LIST_DIR}/scripts/QdvInstallRecord.cmake\")
        set(qdv_installed_files \${CMAKE_INSTALL_MANIFEST_FILES})
        list(TRANSFORM qdv_installed_files PREPEND \"\$ENV{DESTDIR}\")
        # A component that this install left out made no folder.
        set(qdv_recorded_directories)
        foreach(dir IN LISTS qdv_made_directories)
            if(IS_DIRECTORY \"\${dir}\")
                list(APPEND qdv_recorded_directories \"\${dir}\")
            endif()
        endforeach()
        qdv_add_to_install_record(\"${PROJECT_BINARY_DIR}/install_record.txt\"
            FILES \${qdv_installed_files} DIRECTORIES \${qdv_recorded_directories})
    endif()" ALL_COMPONENTS)
