# cmake -DGPG=... -DKEY=<fingerprint> -DSIGNING_TIME=<seconds> -DFILE=...
#       -P QdvSignFile.cmake
#
# Writes FILE.asc, FILE's detached, armoured OpenPGP signature by KEY, dated
# SIGNING_TIME: the same key signs the same file with the same bytes.
# gpg's agent holds the key, and asks for its passphrase itself. gpg writes
# FILE.asc.part, renamed once whole: a signing stopped part-way leaves no
# FILE.asc.
cmake_minimum_required(VERSION 3.25)
if(NOT SIGNING_TIME MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SIGNING_TIME is not a number of seconds: '${SIGNING_TIME}'")
endif()
file(REMOVE "${FILE}.asc" "${FILE}.asc.part")
execute_process(
    COMMAND "${GPG}" --batch --no-tty --yes --faked-system-time "${SIGNING_TIME}!"
            --local-user "${KEY}" --armor --detach-sign --output "${FILE}.asc.part" -- "${FILE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    file(REMOVE "${FILE}.asc.part")
    message(FATAL_ERROR "gpg could not sign ${FILE} with ${KEY} (${result}):\n${output}")
endif()
file(CHMOD "${FILE}.asc.part" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME "${FILE}.asc.part" "${FILE}.asc")
