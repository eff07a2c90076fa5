# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DKEYS=<dir of signing_keys.cmake> -DGPG=...
#       -DGPGCONF=... -DPYTHON=... -P check_signing_settings.cmake
#
# Fails unless configuring the release preset refuses each signing setting
# that is not what it names, with a message that says why, and takes the
# throwaway keys in KEYS (made after the last commit): a key id instead of a
# fingerprint, a fingerprint with no secret key, a key made after now, one
# expired or revoked, half of the Authenticode pair, a relative, missing or
# badly quoted path, a FIFO, a device or a file too large to be a
# certificate, a certificate that is not one. Accepted, the settings reach
# cpack, as cpack reads them, as the fingerprint and the paths only, with the
# keys' own start as the signing times, also paths holding what CMake, cpack
# or ExternalProject could take for a variable (@NAME@, <SOURCE_DIR>). The
# release set says in one status line whether it is
# signed.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")
set(future_home "${WORK_DIR}/future-gnupg")
set(keyring_folder "${PYTHON}" -B "${CMAKE_CURRENT_LIST_DIR}/checks/gnupg_home.py")
run_checked(${keyring_folder} end "${future_home}" "${GPGCONF}") # one a stopped run left
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(STRINGS "${KEYS}/signing.cmake" fingerprint REGEX "QDV_SIGNING_KEY")
string(REGEX REPLACE "^[^\"]*\"([0-9A-F]+)\".*$" "\\1" fingerprint "${fingerprint}")
# The key's own ids, which name it in the keyring as well as the fingerprint.
string(SUBSTRING "${fingerprint}" 32 8 short_id)
string(SUBSTRING "${fingerprint}" 24 16 long_id)
set(certificate "${KEYS}/authenticode.crt")
set(key "${KEYS}/authenticode.key")
# When the keys were made, which must date their signatures.
set(ENV{GNUPGHOME} "${KEYS}/gnupg")
execute_process(COMMAND "${GPG}" --batch --with-colons --list-keys "${fingerprint}"
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "(^|\n)pub:[^:]*:[^:]*:[^:]*:[^:]*:([0-9]+):" match "${listing}")
set(key_created "${CMAKE_MATCH_2}")
execute_process(COMMAND openssl x509 -noout -startdate -in "${certificate}"
                OUTPUT_VARIABLE start OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "notBefore=" "" start "${start}")
execute_process(COMMAND date -u -d "${start}" +%s OUTPUT_VARIABLE certificate_valid_from
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# A keyring of keys that cannot sign now: one dated 2100, one that expired
# in 2001 and one revoked.
run_checked(${keyring_folder} make "${future_home}")
set(ENV{GNUPGHOME} "${future_home}")
foreach(name_made_expires IN ITEMS future:4102444800:never expired:946684800:1y
                                   revoked:946684800:never)
    string(REPLACE ":" ";" name_made_expires "${name_made_expires}")
    list(POP_FRONT name_made_expires name made expires)
    run_checked("${GPG}" --batch --passphrase "" --faked-system-time ${made}!
                --quick-gen-key "${name} <${name}@qdv.invalid>" ed25519 sign ${expires})
    execute_process(COMMAND "${GPG}" --batch --with-colons --list-secret-keys "${name}@qdv.invalid"
                    OUTPUT_VARIABLE listing ERROR_QUIET)
    string(REGEX MATCH "\nfpr:+([0-9A-F]+):" ${name} "${listing}")
    set(${name} "${CMAKE_MATCH_1}")
endforeach()
# gpg keeps each key's revocation, disarmed by a leading colon.
file(READ "${future_home}/openpgp-revocs.d/${revoked}.rev" revocation)
string(REPLACE ":-----BEGIN" "-----BEGIN" revocation "${revocation}")
file(WRITE "${WORK_DIR}/revocation.asc" "${revocation}")
run_checked("${GPG}" --batch --import "${WORK_DIR}/revocation.asc")
set(quoted "${WORK_DIR}/a\"quote.crt")
file(COPY_FILE "${certificate}" "${quoted}")
set(fifo "${WORK_DIR}/fifo.crt")
run_checked(mkfifo "${fifo}")
set(large "${WORK_DIR}/large.crt")
file(READ "${certificate}" pem)
string(REPEAT "${pem}" 1000 large_pem)
file(WRITE "${large}" "${large_pem}")
# Names that a reader without policies, or ExternalProject, would rewrite.
set(odd "${WORK_DIR}/@CMAKE_COMMAND@ <SOURCE_DIR> <BINARY_DIR> @CPACK_PACKAGE_VENDOR@")
file(MAKE_DIRECTORY "${odd}")
file(COPY_FILE "${certificate}" "${odd}/authenticode.crt")
file(COPY_FILE "${key}" "${odd}/authenticode.key")
file(MAKE_DIRECTORY "${WORK_DIR}/$<1:x>")
file(COPY_FILE "${certificate}" "${WORK_DIR}/$<1:x>/authenticode.crt")

# name|GNUPGHOME|what the configure must say|settings...
set(cases
    "short key id|${KEYS}/gnupg|must be the fingerprint|-DQDV_SIGNING_KEY=${short_id}"
    "long key id|${KEYS}/gnupg|must be the fingerprint|-DQDV_SIGNING_KEY=${long_id}"
    "not hexadecimal|${KEYS}/gnupg|must be the fingerprint|-DQDV_SIGNING_KEY=${fingerprint}%z"
    "a name for cpack to expand|${KEYS}/gnupg|must be the fingerprint|-DQDV_SIGNING_KEY=@QDV_SIGNING_FINGERPRINT@"
    "a generator expression|${KEYS}/gnupg|must be the fingerprint|-DQDV_SIGNING_KEY=$<1:${fingerprint}>"
    "no such key|${KEYS}/gnupg|no secret key|-DQDV_SIGNING_KEY=0000000000000000000000000000000000000000"
    "key made after now|${future_home}|made before now|-DQDV_SIGNING_KEY=${future}"
    "expired key|${future_home}|made before now|-DQDV_SIGNING_KEY=${expired}"
    "revoked key|${future_home}|made before now|-DQDV_SIGNING_KEY=${revoked}"
    "certificate without key|${KEYS}/gnupg|go together|-DQDV_AUTHENTICODE_CERTIFICATE=${certificate}"
    "key without certificate|${KEYS}/gnupg|go together|-DQDV_AUTHENTICODE_KEY=${key}"
    "relative path, of a file there|${KEYS}/gnupg|absolute path|-DQDV_AUTHENTICODE_CERTIFICATE=authenticode.crt|-DQDV_AUTHENTICODE_KEY=${key}"
    "a FIFO|${KEYS}/gnupg|must be a regular file|-DQDV_AUTHENTICODE_CERTIFICATE=${fifo}|-DQDV_AUTHENTICODE_KEY=${key}"
    "a device|${KEYS}/gnupg|must be a regular file|-DQDV_AUTHENTICODE_CERTIFICATE=${certificate}|-DQDV_AUTHENTICODE_KEY=/dev/zero"
    "too large|${KEYS}/gnupg|more than the|-DQDV_AUTHENTICODE_CERTIFICATE=${large}|-DQDV_AUTHENTICODE_KEY=${key}"
    "a generator expression in the path|${KEYS}/gnupg|without|-DQDV_AUTHENTICODE_CERTIFICATE=${WORK_DIR}/$<1:x>/authenticode.crt|-DQDV_AUTHENTICODE_KEY=${key}"
    "missing file|${KEYS}/gnupg|existing file|-DQDV_AUTHENTICODE_CERTIFICATE=${certificate}|-DQDV_AUTHENTICODE_KEY=${KEYS}/none.key"
    "a quote in the path|${KEYS}/gnupg|without|-DQDV_AUTHENTICODE_CERTIFICATE=${quoted}|-DQDV_AUTHENTICODE_KEY=${key}"
    "not a certificate|${KEYS}/gnupg|not a PEM certificate|-DQDV_AUTHENTICODE_CERTIFICATE=${key}|-DQDV_AUTHENTICODE_KEY=${key}"
    "the throwaway keys|${KEYS}/gnupg||-DQDV_SIGNING_KEY=${fingerprint}|-DQDV_AUTHENTICODE_CERTIFICATE=${certificate}|-DQDV_AUTHENTICODE_KEY=${key}"
    "paths with @NAME@ and <NAME>|${KEYS}/gnupg||-DQDV_SIGNING_KEY=${fingerprint}|-DQDV_AUTHENTICODE_CERTIFICATE=${odd}/authenticode.crt|-DQDV_AUTHENTICODE_KEY=${odd}/authenticode.key")
# What cpack makes of its signing settings, read as cpack reads them.
set(reader "${WORK_DIR}/read-signing.cmake")
set(read_signing [=[
foreach(name IN ITEMS QDV_SIGNING_KEY QDV_AUTHENTICODE_CERTIFICATE QDV_AUTHENTICODE_KEY
                      QDV_OPENPGP_SIGNING_TIME QDV_AUTHENTICODE_SIGNING_TIME)
    message(STATUS "${name}=[${${name}}]")
endforeach()
]=])
set(faults)
set(index 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(POP_FRONT case name home expected)
    math(EXPR index "${index} + 1")
    set(ENV{GNUPGHOME} "${home}")
    # In the folder of the keys, where a relative path names a file. A
    # configure that reads a FIFO waits for ever: the guard is far above the
    # seconds one takes.
    execute_process(COMMAND "${CMAKE_COMMAND}" --preset release -S "${SOURCE_DIR}"
                            -B "${WORK_DIR}/${index}" -DBUILD_TESTING=OFF ${case}
                    WORKING_DIRECTORY "${KEYS}" TIMEOUT 600
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " output "${output}") # messages are wrapped
    if(NOT result MATCHES "^[0-9]+$")
        list(APPEND faults "${name}: time ran out after 600 s waiting for the configure (${result})")
    elseif(expected STREQUAL "" AND NOT result EQUAL 0)
        list(APPEND faults "${name}: refused (${output})")
    elseif(NOT expected STREQUAL "" AND (result EQUAL 0 OR NOT output MATCHES "${expected}"))
        list(APPEND faults "${name}: status ${result}, without '${expected}' (${output})")
    endif()
    if(expected STREQUAL "" AND result EQUAL 0)
        # cpack's project settings, which read the signing settings from the manifest.
        file(WRITE "${reader}" "include([==[${WORK_DIR}/${index}/QdvCPackProjectConfig.cmake]==])\n"
             "${read_signing}")
        execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" --config "${reader}"
                        OUTPUT_VARIABLE settings ERROR_VARIABLE errors)
        # Made at test time, the keys are younger than the commit: they sign
        # at their own start.
        file(READ "${WORK_DIR}/${index}/qdv-build.json" manifest)
        string(JSON source_date GET "${manifest}" source_date_epoch)
        if(NOT source_date LESS key_created OR NOT source_date LESS certificate_valid_from)
            list(APPEND faults "${name}: the source date ${source_date} is not older than the keys")
        endif()
        foreach(setting IN LISTS case ITEMS "QDV_OPENPGP_SIGNING_TIME=${key_created}"
                                            "QDV_AUTHENTICODE_SIGNING_TIME=${certificate_valid_from}")
            string(REGEX REPLACE "^-D" "" setting "${setting}")
            string(REGEX REPLACE "^([A-Z_]+)=" "\\1=[" setting "${setting}")
            string(FIND "${settings}" "-- ${setting}]\n" position)
            if(position LESS 0)
                list(APPEND faults "${name}: cpack reads its settings otherwise than -- ${setting}]:\n"
                                   "${settings}${errors}")
            endif()
        endforeach()
    endif()
endforeach()
# The release set says in one line whether it is signed, and how.
set(ENV{GNUPGHOME} "${KEYS}/gnupg")
foreach(signed IN ITEMS without with)
    set(settings)
    set(expected "^Unsigned release set: ")
    if(signed STREQUAL "with")
        set(settings "-DQDV_SIGNING_KEY=${fingerprint}" "-DQDV_AUTHENTICODE_CERTIFICATE=${certificate}"
                     "-DQDV_AUTHENTICODE_KEY=${key}")
        set(expected "^Signed release set: OpenPGP key ${fingerprint} and the Authenticode ")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" --preset dist -S "${SOURCE_DIR}"
                            -B "${WORK_DIR}/dist-${signed}-keys" -DBUILD_TESTING=OFF ${settings}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    string(REGEX MATCHALL "(^|\n)-- [^\n]*[Ss]igned[^\n]*" lines "${output}")
    list(TRANSFORM lines REPLACE "^\n?-- " "")
    list(LENGTH lines count)
    if(NOT result EQUAL 0 OR NOT count EQUAL 1 OR NOT lines MATCHES "${expected}")
        list(APPEND faults "the release set ${signed} keys: status ${result}, lines on signing: "
                           "${lines} (${errors})")
    endif()
endforeach()

# Its agent, started again by the cases; the other is the fixture's.
run_checked(${keyring_folder} end "${future_home}" "${GPGCONF}")
if(faults)
    list(JOIN faults "\n  " faults)
    message(FATAL_ERROR "The signing settings are not checked as they should be:\n  ${faults}")
endif()
list(LENGTH cases count)
message(STATUS "All ${count} cases of signing settings are refused or taken as they should be")
