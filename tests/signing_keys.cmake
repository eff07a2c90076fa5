# cmake -DGPG=... -DGPGCONF=... -DOPENSSL=... -DPYTHON=... -DDIR=... -DACTION=make|stop
#       -P signing_keys.cmake
#
# make: throwaway signing keys for the tests, made afresh in DIR: an OpenPGP
# key (Ed25519, so its signatures are the same bytes every time) in the
# keyring DIR/gnupg, its public key in DIR/openpgp.asc and DIR/openpgp.pgp,
# a self-signed code-signing certificate DIR/authenticode.crt with its key
# DIR/authenticode.key, and DIR/signing.cmake, which sets the signing
# settings for cmake -C. The key is made now, after the last commit, as a
# publisher's first key often is.
# stop: ends the gpg-agent that using the keyring started, and removes the
# short folder its sockets are in (checks/gnupg_home.py). Meant for ctest, as
# the setup and cleanup fixtures.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")
set(home "${DIR}/gnupg")
set(ENV{GNUPGHOME} "${home}")

set(keyring_folder "${PYTHON}" -B "${CMAKE_CURRENT_LIST_DIR}/checks/gnupg_home.py")

if(ACTION STREQUAL "stop")
    run_checked(${keyring_folder} end "${home}" "${GPGCONF}")
    return()
elseif(NOT ACTION STREQUAL "make")
    message(FATAL_ERROR "ACTION must be make or stop, not '${ACTION}'")
endif()

run_checked(${keyring_folder} end "${home}" "${GPGCONF}") # one left by a run without its stop
file(REMOVE_RECURSE "${DIR}")
run_checked(${keyring_folder} make "${home}")

run_checked("${GPG}" --batch --passphrase ""
            --quick-gen-key "qdv test signing key <signing@qdv.invalid>" ed25519 sign never)
execute_process(COMMAND "${GPG}" --batch --with-colons --list-secret-keys
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors COMMAND_ERROR_IS_FATAL ANY)
if(NOT listing MATCHES "\nfpr:+([0-9A-F]+):")
    message(FATAL_ERROR "gpg lists no fingerprint for the key it made:\n${listing}")
endif()
set(fingerprint "${CMAKE_MATCH_1}")
run_checked("${GPG}" --batch --yes --armor --output "${DIR}/openpgp.asc" --export "${fingerprint}")
run_checked("${GPG}" --batch --yes --output "${DIR}/openpgp.pgp" --export "${fingerprint}")

run_checked("${OPENSSL}" req -x509 -newkey rsa:3072 -nodes -days 36500
            -subj "/CN=qdv test code signing" -keyout "${DIR}/authenticode.key"
            -out "${DIR}/authenticode.crt" -addext "basicConstraints=critical,CA:FALSE"
            -addext "keyUsage=critical,digitalSignature"
            -addext "extendedKeyUsage=critical,codeSigning")

file(WRITE "${DIR}/signing.cmake"
     "set(QDV_SIGNING_KEY \"${fingerprint}\" CACHE STRING \"\")\n"
     "set(QDV_AUTHENTICODE_CERTIFICATE \"${DIR}/authenticode.crt\" CACHE FILEPATH \"\")\n"
     "set(QDV_AUTHENTICODE_KEY \"${DIR}/authenticode.key\" CACHE FILEPATH \"\")\n")
message(STATUS "Throwaway signing keys in ${DIR}: OpenPGP ${fingerprint}, Authenticode "
               "${DIR}/authenticode.crt")
