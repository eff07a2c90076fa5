# The repository preset's apt and dnf repositories, from two release sets
# signed with the throwaway keys: repository.build makes them (the Linux
# targets tested here at this version, the host's own target at the next)
# and shows the builder hostile copies of the first, which it must refuse,
# repository.apt and repository.dnf install and upgrade from them in roots of
# their own, and repository.clean removes them.
find_program(QDV_REPOSITORY_APT_FTPARCHIVE apt-ftparchive)
find_program(QDV_REPOSITORY_CREATEREPO_C createrepo_c)
find_program(QDV_REPOSITORY_DNF dnf)
find_program(QDV_REPOSITORY_APT_GET apt-get)
find_program(QDV_REPOSITORY_DPKG_QUERY dpkg-query)
qdv_missing_packages(repository_missing "testing the repositories"
                     QDV_REPOSITORY_APT_FTPARCHIVE=apt-utils QDV_REPOSITORY_CREATEREPO_C=createrepo-c
                     QDV_REPOSITORY_DNF=dnf QDV_REPOSITORY_APT_GET=apt
                     QDV_REPOSITORY_DPKG_QUERY=dpkg)
get_property(untested GLOBAL PROPERTY QDV_UNTESTED_TARGETS)
set(repository_reason "")
if(repository_missing)
    set(repository_reason "${repository_missing}")
    if("$ENV{CI}" STREQUAL "true")
        message(FATAL_ERROR "CI=true, but ${repository_reason}")
    endif()
elseif(NOT QDV_TEST_SIGNING_KEYS)
    # The signing tests have already refused this under CI=true.
    set(repository_reason "the repositories are signed, and ${signing_reason}")
elseif(NOT host_tested)
    # A preset that tests no target (QDV_TARGET_TESTS OFF) leaves these out on
    # purpose; a target left out for missing packages fails on its own.
    set(repository_reason "the repositories are tried on the host's own target, and ${host_untested}")
endif()
if(NOT repository_reason STREQUAL "")
    foreach(name IN ITEMS build apt dnf intoto)
        qdv_add_skipped_test(repository.${name} "${repository_reason}")
    endforeach()
    return()
endif()

set(repository_targets)
foreach(target IN LISTS published_targets)
    qdv_target_facts(${target} PREFIX repository_target_)
    if(repository_target_SYSTEM STREQUAL "Linux" AND NOT target IN_LIST untested)
        list(APPEND repository_targets ${target})
    endif()
endforeach()
set(repository_work "${CMAKE_CURRENT_BINARY_DIR}/repository")
qdv_add_check(repository.build repository build --source-dir "${PROJECT_SOURCE_DIR}"
              --work-dir "${repository_work}" --cmake "${CMAKE_COMMAND}"
              --cpack "${CMAKE_CPACK_COMMAND}" --keys "${QDV_TEST_SIGNING_KEYS}"
              --version "${PROJECT_VERSION}" --gpg "${QDV_GPG}" --gpgconf "${QDV_GPGCONF}"
              --target ${repository_targets} --upgrade-target ${host_target})
set_tests_properties(repository.build PROPERTIES TIMEOUT 1800 FIXTURES_REQUIRED signing-keys
                                                 FIXTURES_SETUP repository-sets)
foreach(manager IN ITEMS apt dnf)
    qdv_add_check(repository.${manager} repository ${manager} --work-dir "${repository_work}"
                  --targets "${PROJECT_SOURCE_DIR}/cmake/targets.json"
                  --readme "${PROJECT_SOURCE_DIR}/README.md" --gpg "${QDV_GPG}"
                  --gpgconf "${QDV_GPGCONF}")
    # One at a time: each compares the machine's apt and rpm state before and after.
    set_tests_properties(repository.${manager} PROPERTIES
        TIMEOUT 900 RESOURCE_LOCK qdv-machine-packages FIXTURES_REQUIRED repository-sets)
endforeach()
# repository.intoto: the apt repository through apt-transport-in-toto, with a
# rebuilder's links (checks/apt_intoto.py).
find_program(QDV_REPOSITORY_INTOTO intoto PATHS /usr/lib/apt/methods NO_DEFAULT_PATH)
execute_process(COMMAND "${QDV_PYTHON3}" -c "import in_toto" RESULT_VARIABLE no_in_toto
                OUTPUT_QUIET ERROR_QUIET)
find_package(Git QUIET)
if(no_in_toto)
    set(QDV_REPOSITORY_IN_TOTO OFF)
else()
    set(QDV_REPOSITORY_IN_TOTO ON)
endif()
qdv_missing_packages(intoto_missing "testing apt through in-toto"
                     QDV_REPOSITORY_INTOTO=apt-transport-in-toto
                     QDV_REPOSITORY_IN_TOTO=in-toto GIT_EXECUTABLE=git)
if(intoto_missing AND "$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "CI=true, but ${intoto_missing}")
elseif(intoto_missing)
    qdv_add_skipped_test(repository.intoto "${intoto_missing}")
else()
    qdv_add_check(repository.intoto apt_intoto --work-dir "${repository_work}"
                  --source-dir "${PROJECT_SOURCE_DIR}" --keys "${QDV_TEST_SIGNING_KEYS}"
                  --readme "${PROJECT_SOURCE_DIR}/README.md" --version "${PROJECT_VERSION}"
                  --target ${host_target} --cmake "${CMAKE_COMMAND}"
                  --cpack "${CMAKE_CPACK_COMMAND}"
                  --git "${GIT_EXECUTABLE}" --gpg "${QDV_GPG}" --gpgconf "${QDV_GPGCONF}")
    # With apt and dnf's tests, which compare the machine's apt state before and after.
    set_tests_properties(repository.intoto PROPERTIES TIMEOUT 1800
                         FIXTURES_REQUIRED "signing-keys;repository-sets"
                         RESOURCE_LOCK qdv-machine-packages)
endif()
add_test(NAME repository.clean COMMAND "${CMAKE_COMMAND}" -E rm -rf "${repository_work}")
set_tests_properties(repository.clean PROPERTIES FIXTURES_CLEANUP repository-sets)
