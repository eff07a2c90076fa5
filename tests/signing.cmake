# A signed release set under test. signing.keys makes throwaway keys at test
# time, in QDV_TEST_SIGNING_KEYS (tests/signing_keys.cmake), as the fixture
# signing-keys that signing.keys-stop ends; signing.settings shows the
# configure bad settings; signing.interrupted stops the release set's signing
# part-way (checks/interrupted_signing.py); package.reproducible builds its
# release sets with the keys, and package.signatures checks the first set's
# signatures against them. QDV_TEST_SIGNING_KEYS is empty when the tools
# are missing; under CI that is a configure error.
#
# qdv_add_signature_tests(<reproducible work dir> <presets built there>
#                         UNTESTED_REASON <why dist is not among them>
#                         LAUNCHER <command that starts qdv.exe>...)
#     after package.reproducible: package.signatures, package.in-toto, and
#     package.provenance (the first set's provenance statement, and the
#     README's commands for it).
find_program(QDV_GPG gpg)
find_program(QDV_GPGCONF gpgconf)
find_program(QDV_GPGV gpgv)
find_program(QDV_SQV sqv)
find_program(QDV_OPENSSL openssl)
find_program(QDV_OSSLSIGNCODE osslsigncode)
find_program(QDV_RPMSIGN rpmsign)
qdv_missing_packages(signing_reason "testing a signed release set" QDV_GPG=gnupg
                     QDV_GPGCONF=gnupg QDV_GPGV=gpgv QDV_SQV=sqv QDV_OPENSSL=openssl
                     QDV_OSSLSIGNCODE=osslsigncode QDV_RPMSIGN=rpm QDV_RPM=rpm QDV_RPMLINT=rpmlint)
set(QDV_TEST_SIGNING_KEYS "")
if(signing_reason)
    if("$ENV{CI}" STREQUAL "true")
        message(FATAL_ERROR "CI=true, but ${signing_reason}")
    endif()
    message(STATUS "The release set is tested unsigned: ${signing_reason}")
else()
    set(QDV_TEST_SIGNING_KEYS "${CMAKE_CURRENT_BINARY_DIR}/signing-keys")
    set(keys_script "${CMAKE_COMMAND}" "-DGPG=${QDV_GPG}" "-DGPGCONF=${QDV_GPGCONF}"
                    "-DOPENSSL=${QDV_OPENSSL}" "-DPYTHON=${QDV_PYTHON3}"
                    "-DDIR=${QDV_TEST_SIGNING_KEYS}")
    add_test(NAME signing.keys
             COMMAND ${keys_script} -DACTION=make -P "${CMAKE_CURRENT_LIST_DIR}/signing_keys.cmake")
    add_test(NAME signing.keys-stop
             COMMAND ${keys_script} -DACTION=stop -P "${CMAKE_CURRENT_LIST_DIR}/signing_keys.cmake")
    set_tests_properties(signing.keys PROPERTIES FIXTURES_SETUP signing-keys)
    set_tests_properties(signing.keys-stop PROPERTIES FIXTURES_CLEANUP signing-keys)
    add_test(NAME signing.settings
             COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
                     "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/signing-settings"
                     "-DKEYS=${QDV_TEST_SIGNING_KEYS}" "-DGPG=${QDV_GPG}" "-DGPGCONF=${QDV_GPGCONF}"
                     "-DPYTHON=${QDV_PYTHON3}" -P "${CMAKE_CURRENT_LIST_DIR}/check_signing_settings.cmake")
    set_tests_properties(signing.settings PROPERTIES FIXTURES_REQUIRED signing-keys)
    # A release set whose signing stops part-way is not published.
    qdv_add_check(signing.interrupted interrupted_signing
                  --collect "${PROJECT_SOURCE_DIR}/cmake/scripts/QdvCollectReleaseSet.cmake"
                  --cmake "${CMAKE_COMMAND}" --gpg "${QDV_GPG}" --gpgv "${QDV_GPGV}"
                  --keys "${QDV_TEST_SIGNING_KEYS}"
                  --work-dir "${CMAKE_CURRENT_BINARY_DIR}/interrupted-signing")
    set_tests_properties(signing.interrupted PROPERTIES FIXTURES_REQUIRED signing-keys TIMEOUT 900)
endif()

function(qdv_add_signature_tests work_dir presets)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "UNTESTED_REASON" "LAUNCHER")
    if(NOT QDV_TEST_SIGNING_KEYS)
        qdv_add_skipped_test(package.signatures "${signing_reason}")
        qdv_add_skipped_test(package.in-toto "${signing_reason}")
        qdv_add_skipped_test(package.provenance "${signing_reason}")
        return()
    endif()
    set_property(TEST package.reproducible APPEND PROPERTY FIXTURES_REQUIRED signing-keys)
    if(NOT "dist" IN_LIST presets)
        qdv_add_skipped_test(package.signatures "${arg_UNTESTED_REASON}")
        qdv_add_skipped_test(package.in-toto "${arg_UNTESTED_REASON}")
        qdv_add_skipped_test(package.provenance "${arg_UNTESTED_REASON}")
        return()
    endif()
    set(keys "${QDV_TEST_SIGNING_KEYS}")
    find_program(QDV_MSIEXTRACT msiextract) # msitools, to read the MSI's qdv.exe
    qdv_add_check(
        package.signatures signatures
        --set "${work_dir}/first/dist/${PROJECT_NAME}-${PROJECT_VERSION}"
        --work-dir "${CMAKE_CURRENT_BINARY_DIR}/signatures" --openpgp-key "${keys}/openpgp.asc"
        --certificate "${keys}/authenticode.crt"
        --rpmlint-config "${PROJECT_SOURCE_DIR}/packaging/rpmlint.toml" --gpg "${QDV_GPG}"
        --gpgv "${QDV_GPGV}" --sqv "${QDV_SQV}" --rpm "${QDV_RPM}" --rpmlint "${QDV_RPMLINT}"
        --osslsigncode "${QDV_OSSLSIGNCODE}" --msiextract "${QDV_MSIEXTRACT}" --build-tree "${work_dir}/first/dist"
        --build-tree "${work_dir}/second/${QDV_REPRODUCIBLE_FOLDER}/dist"
        --secret-file "${keys}/authenticode.key" --secret-file "${keys}/gnupg/private-keys-v1.d"
        --readme "${PROJECT_SOURCE_DIR}/README.md" --manifest "${work_dir}/first/dist/qdv-build.json"
        --launcher ${arg_LAUNCHER})
    set_tests_properties(package.signatures PROPERTIES
                         FIXTURES_REQUIRED "signing-keys;reproducible-sets;qdv_wine")
    # The set's in-toto chain, verified as the README says and refused when broken.
    find_program(QDV_INTOTO_VERIFY in-toto-verify)
    find_program(QDV_FAKETIME faketime)
    qdv_missing_packages(missing "verifying the release's in-toto chain"
                         QDV_INTOTO_VERIFY=in-toto QDV_FAKETIME=faketime)
    if(missing)
        if("$ENV{CI}" STREQUAL "true")
            message(FATAL_ERROR "CI=true, but ${missing}")
        endif()
        qdv_add_skipped_test(package.in-toto "${missing}")
    else()
        qdv_add_check(package.in-toto intoto_chain
                      --set "${work_dir}/first/dist/${PROJECT_NAME}-${PROJECT_VERSION}"
                      --openpgp-key "${keys}/openpgp.asc" --readme "${PROJECT_SOURCE_DIR}/README.md"
                      --work-dir "${CMAKE_CURRENT_BINARY_DIR}/in-toto" --faketime "${QDV_FAKETIME}")
        set_tests_properties(package.in-toto PROPERTIES
                             FIXTURES_REQUIRED "signing-keys;reproducible-sets" TIMEOUT 900)
    endif()
    # The README's commands for the provenance statement read it with jq.
    find_program(QDV_JQ jq)
    qdv_missing_packages(jq_missing "following the README's commands for the provenance"
                         QDV_JQ=jq)
    if(jq_missing)
        if("$ENV{CI}" STREQUAL "true")
            message(FATAL_ERROR "CI=true, but ${jq_missing}")
        endif()
        qdv_add_skipped_test(package.provenance "${jq_missing}")
        return()
    endif()
    qdv_add_check(package.provenance provenance --dist-tree "${work_dir}/first/dist"
                  --work-dir "${CMAKE_CURRENT_BINARY_DIR}/provenance" --cmake "${CMAKE_COMMAND}"
                  --openpgp-key "${keys}/openpgp.asc" --gpg "${QDV_GPG}" --gpgv "${QDV_GPGV}"
                  --readme "${PROJECT_SOURCE_DIR}/README.md")
    set_tests_properties(package.provenance PROPERTIES
                         FIXTURES_REQUIRED "signing-keys;reproducible-sets")
endfunction()
