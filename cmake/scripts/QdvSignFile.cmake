# cmake -DGPG=... -DKEY=<fingerprint> -DSOURCE_DATE_EPOCH=<seconds> -DFILE=...
#       -P QdvSignFile.cmake
#
# Writes FILE.asc, FILE's detached, armoured OpenPGP signature by KEY, dated
# by the source date: the same key signs the same file with the same bytes.
# gpg's agent holds the key, and asks for its passphrase itself.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${SOURCE_DATE_EPOCH}'")
endif()
file(REMOVE "${FILE}.asc")
execute_process(
    COMMAND "${GPG}" --batch --no-tty --yes --faked-system-time "${SOURCE_DATE_EPOCH}!"
            --local-user "${KEY}" --armor --detach-sign --output "${FILE}.asc" -- "${FILE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    file(REMOVE "${FILE}.asc")
    message(FATAL_ERROR "gpg could not sign ${FILE} with ${KEY} (${result}):\n${output}")
endif()
file(CHMOD "${FILE}.asc" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
