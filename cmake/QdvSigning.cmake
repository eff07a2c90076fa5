# The publisher's signing keys, named by settings; the keys themselves stay
# where the publisher keeps them. Nothing here reads a secret key, and no
# key or passphrase reaches the build tree, the log or a package: gpg's
# agent holds the OpenPGP key (GNUPGHOME comes from the environment) and
# osslsigncode reads the Authenticode key from its own file.
#
# QDV_SIGNING_KEY: the fingerprint of an OpenPGP key with a secret part in
#     the keyring. It signs SHA256SUMS, the source archive and the RPMs.
# QDV_AUTHENTICODE_CERTIFICATE, QDV_AUTHENTICODE_KEY: PEM files, the one with
#     the code-signing certificate (and its chain), the other with its key.
#     They sign qdv.exe before it is packaged.
#
# Sets QDV_OPENPGP_SIGNING and QDV_AUTHENTICODE_SIGNING (ON or OFF), the
# tools they need (QDV_GPG, QDV_RPMSIGN, QDV_OSSLSIGNCODE), and
# QDV_SIGNING_SETTINGS, the settings that builds of other presets take on;
# outside the release set, QDV_SIGNING_MANIFEST, what cpack signs with, as
# JSON for the build's manifest.
# Every signature is dated by the source date, or by the start of its key's
# or certificate's validity where that is later (QDV_OPENPGP_SIGNING_TIME,
# QDV_AUTHENTICODE_SIGNING_TIME): most first releases are signed with a key
# younger than their last commit, and a signature older than its key is one
# that verifiers reject. Signed twice with the same keys, a file gets the
# same bytes.
include_guard(GLOBAL)
include(QdvPublisher) # qdv_check_text, and QdvQuote
include(QdvSourceDate)

# The build's clock, which string(TIMESTAMP) would replace by SOURCE_DATE_EPOCH.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
    unset(ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP qdv_signing_clock "%s" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${source_date_epoch}")
else()
    string(TIMESTAMP qdv_signing_clock "%s" UTC)
endif()

# qdv_signing_time(<var> <valid from>): in <var>, the later of the source
# date and <valid from>.
function(qdv_signing_time var valid_from)
    set(time "${QDV_SOURCE_DATE_EPOCH}")
    if(valid_from GREATER time)
        set(time "${valid_from}")
    endif()
    set(${var} "${time}" PARENT_SCOPE)
endfunction()

set(QDV_SIGNING_KEY "" CACHE STRING
    "Fingerprint of the OpenPGP key that signs SHA256SUMS, the source archive and the RPMs")
# Strings, not FILEPATHs: CMake would make a relative path absolute against
# whatever folder the configure ran in, where it must be refused.
set(QDV_AUTHENTICODE_CERTIFICATE "" CACHE STRING
    "Absolute path of the PEM file with the certificate that signs qdv.exe")
set(QDV_AUTHENTICODE_KEY "" CACHE STRING
    "Absolute path of the PEM file with the key of QDV_AUTHENTICODE_CERTIFICATE")
set(QDV_SIGNING_SETTINGS QDV_SIGNING_KEY QDV_AUTHENTICODE_CERTIFICATE QDV_AUTHENTICODE_KEY)

set(QDV_OPENPGP_SIGNING OFF)
set(QDV_SIGNING_FINGERPRINT "")
if(NOT QDV_SIGNING_KEY STREQUAL "")
    # A fingerprint names one key; a short or long key id can be forged to match another.
    string(LENGTH "${QDV_SIGNING_KEY}" length)
    if(NOT QDV_SIGNING_KEY MATCHES "^[0-9A-Fa-f]+$" OR NOT length MATCHES "^(40|64)$")
        message(FATAL_ERROR "QDV_SIGNING_KEY must be the fingerprint of an OpenPGP key, 40 (or "
                            "64) hexadecimal digits without spaces, not '${QDV_SIGNING_KEY}'")
    endif()
    string(TOUPPER "${QDV_SIGNING_KEY}" QDV_SIGNING_FINGERPRINT)
    find_program(QDV_GPG gpg)
    if(NOT QDV_GPG)
        message(FATAL_ERROR "QDV_SIGNING_KEY is set, but gpg is not found (Debian: gnupg)")
    endif()
    # rpm splits its gpg command at spaces and expands % in it.
    if(NOT QDV_GPG MATCHES "^/[A-Za-z0-9._/+-]+$")
        message(FATAL_ERROR "QDV_GPG must be an absolute path of letters, digits and ._/+-, "
                            "as rpmsign runs it: '${QDV_GPG}'")
    endif()
    # The secret part must be there, able to sign, and valid when it signs.
    execute_process(COMMAND "${QDV_GPG}" --batch --with-colons --fixed-list-mode
                            --list-secret-keys -- "${QDV_SIGNING_FINGERPRINT}"
                    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT listing MATCHES "\nfpr:+${QDV_SIGNING_FINGERPRINT}:")
        message(FATAL_ERROR "QDV_SIGNING_KEY: no secret key ${QDV_SIGNING_FINGERPRINT} in the keyring of "
                            "GNUPGHOME ('$ENV{GNUPGHOME}', empty for ~/.gnupg):\n${errors}")
    endif()
    string(REPLACE "\n" ";" records "${listing}")
    # The earliest time at which one of its signing keys is valid, from the source date on.
    set(QDV_OPENPGP_SIGNING_TIME "")
    foreach(record IN LISTS records)
        if(NOT record MATCHES "^(sec|ssb):")
            continue()
        endif()
        # Validity, created, expires and capabilities are fields 2, 6, 7 and 12.
        string(REPLACE ":" ";" fields "${record}")
        list(GET fields 1 validity)
        list(GET fields 5 created)
        list(GET fields 6 expires)
        list(GET fields 11 capabilities)
        qdv_signing_time(time "${created}")
        if(capabilities MATCHES "s" AND NOT validity MATCHES "[deir]"
           AND time LESS_EQUAL qdv_signing_clock AND (expires STREQUAL "" OR expires GREATER time)
           AND (QDV_OPENPGP_SIGNING_TIME STREQUAL "" OR time LESS QDV_OPENPGP_SIGNING_TIME))
            set(QDV_OPENPGP_SIGNING_TIME "${time}")
        endif()
    endforeach()
    if(QDV_OPENPGP_SIGNING_TIME STREQUAL "")
        message(FATAL_ERROR "QDV_SIGNING_KEY ${QDV_SIGNING_FINGERPRINT} has no signing key that is valid, "
                            "not revoked and made before now, at the source date "
                            "(${QDV_SOURCE_DATE_EPOCH}) or at its own creation if that is "
                            "later; that time dates the signatures:\n${listing}")
    endif()
    find_program(QDV_RPMSIGN rpmsign)
    set(QDV_OPENPGP_SIGNING ON)
endif()

set(QDV_AUTHENTICODE_SIGNING OFF)
set(qdv_pem_limit 1048576)
if(NOT QDV_AUTHENTICODE_CERTIFICATE STREQUAL "" OR NOT QDV_AUTHENTICODE_KEY STREQUAL "")
    find_program(QDV_STAT stat REQUIRED)
    foreach(setting IN ITEMS QDV_AUTHENTICODE_CERTIFICATE QDV_AUTHENTICODE_KEY)
        set(file "${${setting}}")
        if(file STREQUAL "")
            message(FATAL_ERROR "QDV_AUTHENTICODE_CERTIFICATE and QDV_AUTHENTICODE_KEY go "
                                "together: ${setting} is not set")
        endif()
        qdv_check_text(${setting} "${file}" 4095) # PATH_MAX, its NUL aside
        # Passed on to other builds as one argument, and written into cpack's settings.
        if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}" OR IS_DIRECTORY "${file}"
           OR file MATCHES "[;\"\\\\$\n\r\t]")
            message(FATAL_ERROR "${setting} must be the absolute path of an existing file, "
                                "without ; \" \\ $ or control characters: '${file}'")
        endif()
        # A FIFO or a device would stop the configure on the read below, or
        # osslsigncode later; a PEM file with its chain is a few KiB.
        execute_process(COMMAND "${QDV_STAT}" --dereference --format=%f:%s -- "${file}"
                        OUTPUT_VARIABLE stat OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
        set(type 0)
        if(result EQUAL 0 AND stat MATCHES "^([0-9a-f]+):([0-9]+)$")
            math(EXPR type "0x${CMAKE_MATCH_1} & 0xF000" OUTPUT_FORMAT HEXADECIMAL) # S_IFMT
            set(size "${CMAKE_MATCH_2}")
        endif()
        if(NOT type STREQUAL "0x8000") # S_IFREG
            message(FATAL_ERROR "${setting} must be a regular file, not a FIFO, device or "
                                "socket: '${file}'")
        endif()
        if(size GREATER ${qdv_pem_limit})
            message(FATAL_ERROR "${setting} holds ${size} bytes, more than the ${qdv_pem_limit} "
                                "a PEM file may: '${file}'")
        endif()
    endforeach()
    # LIMIT_INPUT, should the file have grown since.
    file(STRINGS "${QDV_AUTHENTICODE_CERTIFICATE}" begin LIMIT_COUNT 1 LIMIT_INPUT ${qdv_pem_limit}
         REGEX "^-----BEGIN CERTIFICATE-----")
    if(NOT begin)
        message(FATAL_ERROR "QDV_AUTHENTICODE_CERTIFICATE is not a PEM certificate: "
                            "${QDV_AUTHENTICODE_CERTIFICATE}")
    endif()
    # Without a time stamp, the signature counts only within the certificate's validity.
    find_program(QDV_OPENSSL openssl)
    if(NOT QDV_OPENSSL)
        message(FATAL_ERROR "QDV_AUTHENTICODE_CERTIFICATE is set, but openssl is not found "
                            "(Debian: openssl)")
    endif()
    execute_process(COMMAND "${QDV_OPENSSL}" x509 -noout -startdate -enddate -dateopt iso_8601
                            -in "${QDV_AUTHENTICODE_CERTIFICATE}"
                    OUTPUT_VARIABLE validity ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT validity MATCHES
       "^notBefore=([0-9-]+ [0-9:]+Z)\nnotAfter=([0-9-]+ [0-9:]+Z)\n$")
        message(FATAL_ERROR "openssl cannot read the validity of QDV_AUTHENTICODE_CERTIFICATE "
                            "${QDV_AUTHENTICODE_CERTIFICATE}:\n${validity}${errors}")
    endif()
    set(bounds)
    foreach(bound IN ITEMS "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
        execute_process(COMMAND date -u -d "${bound}" +%s OUTPUT_VARIABLE seconds
                        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        list(APPEND bounds "${seconds}")
    endforeach()
    list(GET bounds 0 not_before)
    list(GET bounds 1 not_after)
    qdv_signing_time(QDV_AUTHENTICODE_SIGNING_TIME "${not_before}")
    if(QDV_AUTHENTICODE_SIGNING_TIME GREATER qdv_signing_clock
       OR NOT QDV_AUTHENTICODE_SIGNING_TIME LESS not_after)
        message(FATAL_ERROR "QDV_AUTHENTICODE_CERTIFICATE ${QDV_AUTHENTICODE_CERTIFICATE} is valid "
                            "from ${CMAKE_MATCH_1} to ${CMAKE_MATCH_2}: the source date "
                            "(${QDV_SOURCE_DATE_EPOCH}) or the start of that validity, if later, "
                            "dates the signature, and that time (${QDV_AUTHENTICODE_SIGNING_TIME}) "
                            "must lie within it and not after now")
    endif()
    find_program(QDV_OSSLSIGNCODE osslsigncode)
    if(NOT QDV_OSSLSIGNCODE)
        message(FATAL_ERROR "QDV_AUTHENTICODE_KEY is set, but osslsigncode is not found "
                            "(Debian: osslsigncode)")
    endif()
    set(QDV_AUTHENTICODE_SIGNING ON)
endif()

# qdv_openpgp_sign_settings(<var>): in <var>, what scripts/QdvSignFile.cmake
# signs with (-DGPG, -DKEY, -DSIGNING_TIME), or nothing without QDV_SIGNING_KEY.
function(qdv_openpgp_sign_settings var)
    set(settings)
    if(QDV_OPENPGP_SIGNING)
        set(settings "-DGPG=${QDV_GPG}" "-DKEY=${QDV_SIGNING_FINGERPRINT}"
                     "-DSIGNING_TIME=${QDV_OPENPGP_SIGNING_TIME}")
    endif()
    set(${var} "${settings}" PARENT_SCOPE)
endfunction()

# qdv_openpgp_sign_command(<var> <file>): in <var>, the command that writes
# <file>.asc, or nothing without QDV_SIGNING_KEY.
function(qdv_openpgp_sign_command var file)
    set(command)
    qdv_openpgp_sign_settings(settings)
    if(settings)
        set(command COMMAND "${CMAKE_COMMAND}" ${settings} "-DFILE=${file}"
                    -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/scripts/QdvSignFile.cmake")
    endif()
    set(${var} "${command}" PARENT_SCOPE)
endfunction()

if(QDV_RELEASE_SET)
    if(QDV_OPENPGP_SIGNING AND QDV_AUTHENTICODE_SIGNING)
        message(STATUS "Signed release set: OpenPGP key ${QDV_SIGNING_FINGERPRINT} and the Authenticode "
                       "certificate ${QDV_AUTHENTICODE_CERTIFICATE}")
    elseif(QDV_OPENPGP_SIGNING)
        message(STATUS "Release set signed with OpenPGP key ${QDV_SIGNING_FINGERPRINT}; qdv.exe is unsigned "
                       "(no QDV_AUTHENTICODE_CERTIFICATE)")
    elseif(QDV_AUTHENTICODE_SIGNING)
        message(STATUS "Release set with qdv.exe signed, but SHA256SUMS, the source archive and "
                       "the RPMs unsigned (no QDV_SIGNING_KEY)")
    else()
        message(STATUS "Unsigned release set: no QDV_SIGNING_KEY and no "
                       "QDV_AUTHENTICODE_CERTIFICATE (HACKING.md, Releases)")
    endif()
else()
    # For the build's manifest, which cpack reads: it signs the RPMs, or
    # qdv.exe before it is zipped.
    set(QDV_SIGNING_MANIFEST "{}")
    foreach(name IN ITEMS openpgp_key=QDV_SIGNING_FINGERPRINT gpg=QDV_GPG rpmsign=QDV_RPMSIGN
                          openpgp_time=QDV_OPENPGP_SIGNING_TIME
                          authenticode_certificate=QDV_AUTHENTICODE_CERTIFICATE
                          authenticode_key=QDV_AUTHENTICODE_KEY osslsigncode=QDV_OSSLSIGNCODE
                          authenticode_time=QDV_AUTHENTICODE_SIGNING_TIME)
        string(REGEX MATCH "^([^=]+)=(.+)$" match "${name}")
        qdv_quote_json(value "${${CMAKE_MATCH_2}}")
        string(JSON QDV_SIGNING_MANIFEST SET "${QDV_SIGNING_MANIFEST}" "${CMAKE_MATCH_1}" "${value}")
    endforeach()
endif()
