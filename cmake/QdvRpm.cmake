# CPack's RPM generator, set for a static qdv: what goes in is what the .tar.gz
# holds (the program and notices components), with the program byte for byte
# as in the .deb. Included where the generators are chosen, after the
# description is set. The architecture is the target's, from cmake/targets.json.
include_guard(GLOBAL)

set(QDV_RPM_RELEASE 1)

set(CPACK_RPM_PACKAGE_ARCHITECTURE "${QDV_TARGET_RPM_ARCHITECTURE}")
set(CPACK_RPM_PACKAGE_RELEASE "${QDV_RPM_RELEASE}")
set(CPACK_RPM_FILE_NAME "qdv-${PROJECT_VERSION}-${QDV_RPM_RELEASE}.${CPACK_RPM_PACKAGE_ARCHITECTURE}.rpm")
# The licence of the program, qdv's own code and the libraries linked in.
set(CPACK_RPM_PACKAGE_LICENSE "${QDV_SPDX_EXPRESSION}")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
# Everything that reaches the file rpmbuild reads is macro text, where % starts one
# (%(...) runs a command): the publisher's values come with each % written as
# %% (QDV_RPM_<setting>), and qdv's own texts hold none.
set(CPACK_RPM_PACKAGE_URL "${QDV_RPM_QDV_HOMEPAGE}")
set(CPACK_RPM_PACKAGE_VENDOR "${QDV_RPM_QDV_VENDOR}")
if("${CPACK_PACKAGE_DESCRIPTION_SUMMARY}${CPACK_PACKAGE_DESCRIPTION}" MATCHES "%")
    message(FATAL_ERROR "The package's summary or description holds a %, which rpmbuild "
                        "would take for a macro")
endif()
set(CPACK_RPM_PACKAGE_SUMMARY "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
# Without it CPack reads its generic placeholder text.
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(rpm_packager "${QDV_RPM_QDV_PACKAGE_CONTACT}")
set(CPACK_RPM_COMPRESSION_TYPE xz)
# The program is static: rpm would otherwise require rtld(GNU_HASH).
set(CPACK_RPM_PACKAGE_AUTOREQPROV no)
# Installed where the distribution's own packages go. Only the RPM
# generator reads this, and CPack's default makes the package relocatable.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# The filesystem package owns these.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)

# Modes come from here, not from the umask the tree was installed under.
set(CPACK_RPM_DEFAULT_USER root)
set(CPACK_RPM_DEFAULT_GROUP root)
set(CPACK_RPM_DEFAULT_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CPACK_RPM_DEFAULT_DIR_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(doc_dir "/usr/${CMAKE_INSTALL_DOCDIR}")
set(CPACK_RPM_USER_FILELIST
    "%attr(0755,root,root) /usr/${CMAKE_INSTALL_BINDIR}/qdv"
    "%doc ${doc_dir}/README.md"
    # The libraries' terms must stay with the program, also under --excludedocs.
    "%license ${doc_dir}/LICENSE"
    "%license ${doc_dir}/THIRD-PARTY-NOTICES.txt")

# The packager, a fixed build host and the source date make the header the
# same from any machine. The packager is a tag of the preamble, where these
# lines go: rpmbuild drops a %packager macro whose value starts with %. The program comes stripped as in the .deb and the
# man page gzipped, so the host's brp-strip and brp-compress have nothing to
# do, and their hook dates the tree instead: rpm merely lowers later times to
# the source date, and a file checked out before it would keep its own.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
    "Packager: ${rpm_packager}"
    "%define _buildhost reproducible"
    "%define use_source_date_epoch_as_buildtime 1"
    "%define clamp_mtime_to_source_date_epoch 1"
    "%define _build_id_links none"
    "%define __os_install_post find %{buildroot} -exec touch --no-dereference --date=@$SOURCE_DATE_EPOCH {} +")

# The Debian changelog in RPM's %changelog form, with the RPM's release.
set(qdv_rpm_changelog_writer "${PROJECT_SOURCE_DIR}/packaging/rpm_changelog.py")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qdv_rpm_changelog_writer}")
execute_process(COMMAND "${QDV_PYTHON3}" -B "${qdv_rpm_changelog_writer}"
                        --debian "${QDV_DEBIAN_CHANGELOG}" --release "${QDV_RPM_RELEASE}"
                OUTPUT_VARIABLE rpm_changelog COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_RPM_CHANGELOG_FILE "${QDV_DOCUMENTS_DIR}/rpm-changelog")
file(WRITE "${CPACK_RPM_CHANGELOG_FILE}" "${rpm_changelog}")
