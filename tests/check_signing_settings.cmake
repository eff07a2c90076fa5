# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DKEYS=<dir of signing_keys.cmake> -DGPG=...
#       -DGPGCONF=... -P check_signing_settings.cmake
#
# Fails unless configuring the release preset refuses each signing setting
# that is not what it names, with a message that says why, and takes the
# throwaway keys in KEYS: a key id instead of a fingerprint, a fingerprint
# with no secret key, a key made after the source date, half of the
# Authenticode pair, a relative, missing or badly quoted path, a certificate
# that is not one. Accepted, the settings reach cpack as the fingerprint and
# the paths only. The release set says in one status line whether it is
# signed.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(STRINGS "${KEYS}/signing.cmake" fingerprint REGEX "QDV_SIGNING_KEY")
string(REGEX REPLACE "^[^\"]*\"([0-9A-F]+)\".*$" "\\1" fingerprint "${fingerprint}")
# The key's own ids, which name it in the keyring as well as the fingerprint.
string(SUBSTRING "${fingerprint}" 32 8 short_id)
string(SUBSTRING "${fingerprint}" 24 16 long_id)
set(certificate "${KEYS}/authenticode.crt")
set(key "${KEYS}/authenticode.key")

# A keyring whose only key is dated 2100, after any commit of today.
set(future_home "${WORK_DIR}/future-gnupg")
file(MAKE_DIRECTORY "${future_home}")
file(CHMOD "${future_home}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{GNUPGHOME} "${future_home}")
run_checked("${GPG}" --batch --passphrase "" --faked-system-time 4102444800!
            --quick-gen-key "future <future@qdv.invalid>" ed25519 sign never)
execute_process(COMMAND "${GPG}" --batch --with-colons --list-secret-keys
                OUTPUT_VARIABLE listing ERROR_QUIET)
execute_process(COMMAND "${GPGCONF}" --kill gpg-agent)
string(REGEX MATCH "\nfpr:+([0-9A-F]+):" future "${listing}")
set(future "${CMAKE_MATCH_1}")
set(quoted "${WORK_DIR}/a\"quote.crt")
file(COPY_FILE "${certificate}" "${quoted}")

# name|GNUPGHOME|what the configure must say|settings...
set(cases
    "short key id|${KEYS}/gnupg|must be the fingerprint|-DQDV_SIGNING_KEY=${short_id}"
    "long key id|${KEYS}/gnupg|must be the fingerprint|-DQDV_SIGNING_KEY=${long_id}"
    "not hexadecimal|${KEYS}/gnupg|must be the fingerprint|-DQDV_SIGNING_KEY=${fingerprint}%z"
    "no such key|${KEYS}/gnupg|no secret key|-DQDV_SIGNING_KEY=0000000000000000000000000000000000000000"
    "key newer than the source date|${future_home}|valid at the source date|-DQDV_SIGNING_KEY=${future}"
    "certificate without key|${KEYS}/gnupg|go together|-DQDV_AUTHENTICODE_CERTIFICATE=${certificate}"
    "key without certificate|${KEYS}/gnupg|go together|-DQDV_AUTHENTICODE_KEY=${key}"
    "relative path|${KEYS}/gnupg|absolute path|-DQDV_AUTHENTICODE_CERTIFICATE=authenticode.crt|-DQDV_AUTHENTICODE_KEY=${key}"
    "missing file|${KEYS}/gnupg|existing file|-DQDV_AUTHENTICODE_CERTIFICATE=${certificate}|-DQDV_AUTHENTICODE_KEY=${KEYS}/none.key"
    "a quote in the path|${KEYS}/gnupg|without|-DQDV_AUTHENTICODE_CERTIFICATE=${quoted}|-DQDV_AUTHENTICODE_KEY=${key}"
    "not a certificate|${KEYS}/gnupg|not a PEM certificate|-DQDV_AUTHENTICODE_CERTIFICATE=${key}|-DQDV_AUTHENTICODE_KEY=${key}"
    "the throwaway keys|${KEYS}/gnupg||-DQDV_SIGNING_KEY=${fingerprint}|-DQDV_AUTHENTICODE_CERTIFICATE=${certificate}|-DQDV_AUTHENTICODE_KEY=${key}")
set(faults)
set(index 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(POP_FRONT case name home expected)
    math(EXPR index "${index} + 1")
    set(ENV{GNUPGHOME} "${home}")
    execute_process(COMMAND "${CMAKE_COMMAND}" --preset release -S "${SOURCE_DIR}"
                            -B "${WORK_DIR}/${index}" -DBUILD_TESTING=OFF ${case}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " output "${output}") # messages are wrapped
    if(expected STREQUAL "" AND NOT result EQUAL 0)
        list(APPEND faults "${name}: refused (${output})")
    elseif(NOT expected STREQUAL "" AND (result EQUAL 0 OR NOT output MATCHES "${expected}"))
        list(APPEND faults "${name}: status ${result}, without '${expected}' (${output})")
    endif()
    if(expected STREQUAL "" AND result EQUAL 0)
        file(READ "${WORK_DIR}/${index}/QdvCPackSigning.cmake" settings)
        foreach(value IN ITEMS "${fingerprint}" "${certificate}" "${key}")
            string(FIND "${settings}" "\"${value}\"" position)
            if(position LESS 0)
                list(APPEND faults "${name}: cpack's settings lack \"${value}\":\n${settings}")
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

set(ENV{GNUPGHOME} "${future_home}") # its agent, started again; the other is the fixture's
execute_process(COMMAND "${GPGCONF}" --kill gpg-agent)
if(faults)
    list(JOIN faults "\n  " faults)
    message(FATAL_ERROR "The signing settings are not checked as they should be:\n  ${faults}")
endif()
list(LENGTH cases count)
message(STATUS "All ${count} cases of signing settings are refused or taken as they should be")
