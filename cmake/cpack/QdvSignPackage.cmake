# Run by cpack with a signing key set (QdvCPackProjectConfig.cmake): after making an
# RPM, signs it with the OpenPGP key; before the zip is made
# (QdvWritePackage.cmake), signs the qdv.exe staged in QDV_SIGNED_TREE with the
# Authenticode certificate. Each signature is dated by the
# time that configuring chose for its key (QdvSigning.cmake).

if(CPACK_GENERATOR STREQUAL "RPM")
    if(NOT QDV_RPMSIGN)
        message(FATAL_ERROR "Signing the RPM needs rpmsign (Debian: rpm)")
    endif()
    set(faked_time "--faked-system-time ${QDV_OPENPGP_SIGNING_TIME}!")
    foreach(package IN LISTS CPACK_PACKAGE_FILES)
        # Debian's rpm would run /usr/bin/gpg2, which Debian does not have.
        execute_process(
            COMMAND "${QDV_RPMSIGN}" --define "__gpg ${QDV_GPG}"
                    --define "_gpg_name ${QDV_SIGNING_KEY}"
                    --define "_gpg_sign_cmd_extra_args --batch ${faked_time}"
                    --addsign "${package}"
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "rpmsign could not sign ${package} (${result}):\n${output}")
        endif()
    endforeach()
elseif(DEFINED QDV_SIGNED_TREE)
    if(NOT QDV_OSSLSIGNCODE)
        message(FATAL_ERROR "Signing qdv.exe needs osslsigncode (Debian: osslsigncode)")
    endif()
    set(program "${QDV_SIGNED_TREE}/${QDV_PROGRAM_FILE}")
    if(NOT EXISTS "${program}")
        message(FATAL_ERROR "No ${program} to sign")
    endif()
    execute_process(
        COMMAND "${QDV_OSSLSIGNCODE}" sign -certs "${QDV_AUTHENTICODE_CERTIFICATE}"
                -key "${QDV_AUTHENTICODE_KEY}" -h sha256 -time "${QDV_AUTHENTICODE_SIGNING_TIME}"
                -in "${program}" -out "${program}.signed"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        file(REMOVE "${program}.signed")
        message(FATAL_ERROR "osslsigncode could not sign ${program} (${result}):\n${output}")
    endif()
    file(RENAME "${program}.signed" "${program}")
    # As the install made it, whatever the umask that osslsigncode wrote under.
    file(CHMOD "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
