# Where qdv and its documents go, by component: program (the program, its man
# page and README), notices (the licences, which the .deb holds in its
# copyright file instead) and debian (the .deb's own documents, left out of a
# plain install).
include_guard(GLOBAL)
include(QdvDirectoryModes)

set(man_dir "${CMAKE_INSTALL_MANDIR}/man1")
set(lintian_dir "${CMAKE_INSTALL_DATADIR}/lintian/overrides")
qdv_install_directory_modes(BEGIN "${CMAKE_INSTALL_BINDIR}" "${man_dir}" "${CMAKE_INSTALL_DOCDIR}"
                            "${lintian_dir}")
install(TARGETS qdv RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT program)
if(WIN32)
    # A Windows package is a folder the user opens: the documents belong at its top.
    install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
                  "${QDV_THIRD_PARTY_NOTICES}" DESTINATION . COMPONENT program)
else()
    # Stripping leaves the compilers' version strings in .comment, which no one needs.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qdv\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT program)
    install(FILES "${QDV_MAN_PAGE_GZ}" DESTINATION "${man_dir}" COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
            COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${QDV_THIRD_PARTY_NOTICES}"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT notices)
    # The .deb's own documents: its copyright file holds the licences.
    install(FILES "${QDV_DEBIAN_COPYRIGHT}" "${QDV_CHANGELOG_GZ}"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT debian EXCLUDE_FROM_ALL)
    if(QDV_STATIC_PIE)
        install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides"
                DESTINATION "${lintian_dir}" RENAME qdv COMPONENT debian EXCLUDE_FROM_ALL)
    endif()
endif()
qdv_install_directory_modes(END)
