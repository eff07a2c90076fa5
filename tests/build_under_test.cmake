# How a build is put under test: its case table, its image check, its system
# calls and the packages a user installs. Included by tests/CMakeLists.txt,
# which holds the list of builds.
include(QdvPresetBuild)
include(QdvToolchain)
include(QdvTargets)

# Under CI the checks that trace a start may not quietly go missing.
find_program(QDV_STRACE strace)
find_program(QDV_VALGRIND valgrind)
if("$ENV{CI}" STREQUAL "true" AND NOT (QDV_STRACE AND QDV_VALGRIND))
    message(FATAL_ERROR "CI=true, but strace or valgrind is missing: install both")
endif()

# qdv_add_package_tests(<prefix> <build dir> <static PIE> MODES <mode>...
#                       RUNTIMES <library>... ARCHITECTURE <deb arch>
#                       [RPM_ARCHITECTURE <rpm arch> FILE_MACHINE <file(1)'s name of it>]
#                       [NEWLINE lf|crlf]
#                       [LAUNCHER <command>...] [PROPERTIES <test properties>...])
#
# Checks the packages of <build dir>: install (the installed tree), tgz, deb,
# lintian (of that .deb), rpm, rpmlint (of that .rpm), zip and msi (which
# cpack makes beside the zip, with the tools the build found). The licences
# must be those of the RUNTIMES linked in, and the packaged program is started
# behind LAUNCHER (the emulator of a foreign target).
find_program(QDV_DPKG_DEB dpkg-deb)
find_program(QDV_LINTIAN lintian)
find_program(QDV_RPM rpm)
find_program(QDV_RPMBUILD rpmbuild)
find_program(QDV_RPMLINT rpmlint)
find_program(QDV_WIXL wixl)
find_program(QDV_MSIBUILD msibuild)
find_program(QDV_MSIINFO msiinfo)
find_program(QDV_FAKETIME faketime)
function(qdv_add_package_tests prefix build_dir static_pie)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "ARCHITECTURE;RPM_ARCHITECTURE;FILE_MACHINE;NEWLINE"
                          "MODES;RUNTIMES;LAUNCHER;PROPERTIES")
    foreach(mode IN LISTS arg_MODES)
        set(work_dir "${CMAKE_CURRENT_BINARY_DIR}/${prefix}-${mode}")
        if(mode STREQUAL "lintian")
            if(NOT QDV_LINTIAN OR NOT QDV_DPKG_DEB)
                qdv_add_skipped_test(${prefix}.lintian
                                     "linting the .deb needs the Debian package lintian")
                continue()
            endif()
            add_test(NAME ${prefix}.lintian
                     COMMAND "${CMAKE_COMMAND}" "-DLINTIAN=${QDV_LINTIAN}"
                             "-DPACKAGE_DIR=${CMAKE_CURRENT_BINARY_DIR}/${prefix}-deb/out"
                             -P "${CMAKE_CURRENT_SOURCE_DIR}/check_lintian.cmake")
            set_tests_properties(${prefix}.lintian PROPERTIES FIXTURES_REQUIRED ${prefix}.deb)
        elseif(mode STREQUAL "rpmlint")
            if(NOT QDV_RPMLINT OR NOT QDV_RPMBUILD)
                qdv_add_skipped_test(${prefix}.rpmlint
                                     "linting the .rpm needs the Debian packages rpmlint rpm")
                continue()
            endif()
            qdv_add_check(${prefix}.rpmlint rpm --rpmlint "${QDV_RPMLINT}" --rpm "${QDV_RPM}"
                          --config "${PROJECT_SOURCE_DIR}/packaging/rpmlint.toml"
                          --rpmlintrc "${CMAKE_CURRENT_SOURCE_DIR}/unsigned-rpm.rpmlintrc"
                          --package-dir "${CMAKE_CURRENT_BINARY_DIR}/${prefix}-rpm/out"
                          --source-date-epoch "${QDV_SOURCE_DATE_EPOCH}"
                          --architecture "${arg_RPM_ARCHITECTURE}"
                          --file-machine "${arg_FILE_MACHINE}")
            set_tests_properties(${prefix}.rpmlint PROPERTIES FIXTURES_REQUIRED ${prefix}.rpm)
        elseif(mode STREQUAL "deb" AND NOT QDV_DPKG_DEB)
            qdv_add_skipped_test(${prefix}.deb "testing the .deb needs the Debian package dpkg")
        elseif(mode STREQUAL "rpm" AND NOT QDV_RPMBUILD)
            qdv_add_skipped_test(${prefix}.rpm "testing the .rpm needs the Debian package rpm")
        elseif(mode STREQUAL "msi" AND NOT (QDV_WIXL AND QDV_MSIBUILD AND QDV_MSIINFO AND QDV_FAKETIME))
            qdv_add_skipped_test(${prefix}.msi
                                 "testing the .msi needs the Debian packages wixl msitools faketime")
        else()
            set(static_pie_flag)
            if(static_pie)
                set(static_pie_flag --static-pie)
            endif()
            set(launcher_args)
            if(arg_LAUNCHER)
                set(launcher_args --launcher ${arg_LAUNCHER})
            endif()
            if(NOT arg_NEWLINE)
                set(arg_NEWLINE lf)
            endif()
            qdv_add_check(${prefix}.${mode} package --mode ${mode} --build-dir "${build_dir}"
                          --work-dir "${work_dir}" --cmake "${CMAKE_COMMAND}"
                          --cpack "${CMAKE_CPACK_COMMAND}" --dpkg-deb "${QDV_DPKG_DEB}"
                          --rpm "${QDV_RPM}" --msiinfo "${QDV_MSIINFO}" ${static_pie_flag} --runtimes ${arg_RUNTIMES}
                          "--architecture=${arg_ARCHITECTURE}" --version "${PROJECT_VERSION}"
                          --publisher "${QDV_PUBLISHER_JSON}"
                          --newline ${arg_NEWLINE} ${launcher_args})
            if(arg_PROPERTIES)
                set_tests_properties(${prefix}.${mode} PROPERTIES ${arg_PROPERTIES})
            endif()
            # The linters and the installer's test read the package this test leaves.
            if(mode MATCHES "^(deb|rpm|msi)$")
                set_tests_properties(${prefix}.${mode} PROPERTIES FIXTURES_SETUP ${prefix}.${mode})
            endif()
        endif()
    endforeach()
endfunction()

# qdv_add_syscall_test(<name> <executable> <C library> <processor> [LAUNCHER <emulator>...])
#
# <name>.syscalls: every system call of a start must be on the allow-list of
# its C library (syscalls/<C library>.txt) for its processor (as CMake names
# it). strace traces native programs,
# qemu's own -strace those it emulates.
function(qdv_add_syscall_test name executable c_library processor)
    cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "LAUNCHER")
    if(NOT QDV_STRACE AND NOT arg_LAUNCHER)
        qdv_add_skipped_test(${name}.syscalls
                             "tracing the system calls needs the Debian package strace")
        return()
    endif()
    set(tracer --strace "${QDV_STRACE}")
    if(arg_LAUNCHER)
        set(tracer --tracer qemu --launcher ${arg_LAUNCHER})
    endif()
    qdv_add_check(${name}.syscalls syscalls --executable "${executable}"
                  --allow-list "${CMAKE_CURRENT_SOURCE_DIR}/syscalls/${c_library}.txt" --c-library ${c_library}
                  --processor "${processor}"
                  --work-dir "${CMAKE_CURRENT_BINARY_DIR}/${name}-syscalls" ${tracer})
endfunction()

# qdv_add_build_under_test(<name> [LAUNCHER <command>...] [PROPERTIES <test properties>...])
#
# Builds these sources again with the preset of the entry <name> of
# cmake/targets.json, as an external project, and tests what it makes under
# the prefix <name>: the case table (its portable cases on Windows), started
# through the emulator of the preset's toolchain (behind LAUNCHER, which may
# set its environment, say); the image check of its system, with what the
# entry says the binary must be; the package tests of its system; a start's
# system calls against its C library's allow-list; and, where the host runs
# it, a bound on the instructions of one start (valgrind runs only what the
# host runs) and the case table again under qemu on its oldest CPU. Sets
# QDV_<NAME>_TESTED, and adds the preset to the global property
# QDV_UNTESTED_PRESETS when it is not; the global property
# QDV_OLDEST_CPU_LAUNCHER_<name> holds the command that runs its cases on its
# oldest CPU.
#
# The cache variable QDV_<NAME>_TESTS chooses: AUTO tests it when the
# toolchain's packages are installed and reports its tests as skipped
# otherwise; ON makes a missing package a configure error (the default when
# CI=true); OFF leaves the build and its tests out, as QDV_TARGET_TESTS=OFF
# does for every build under test.
option(QDV_TARGET_TESTS "Build and test each published target besides this build" ON)
# About four times the 2,820 instructions that a start of the x86-64 musl build
# took when this was written.
set(QDV_START_INSTRUCTIONS_BOUND 12000)
function(qdv_add_build_under_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LAUNCHER;PROPERTIES")
    qdv_target_facts(${name})
    set(preset ${QDV_TARGET_PRESET})
    set(runtimes ${QDV_TARGET_C_LIBRARY} libgcc)
    set(image)
    set(syscalls)
    set(instructions)
    set(writes)
    if(QDV_TARGET_SYSTEM STREQUAL "Windows")
        set(cases "Portable/*")
        set(packages zip msi)
        set(writes ${QDV_TARGET_C_LIBRARY}) # system calls are Wine's, its writes the program's
    else()
        set(cases "*")
        # The musl start-up applies no RELRO, so none may be claimed.
        set(image --machine "${QDV_TARGET_READELF_MACHINE}" --static-pie --relro none
                  --forbid-glibc)
        if(QDV_TARGET_PROCESSOR STREQUAL "aarch64") # the hardening module's pac-ret
            string(REGEX REPLACE "g\\+\\+$" "objdump" objdump "${QDV_TARGET_COMPILER}")
            list(APPEND image --objdump "${objdump}" --pointer-authentication)
        endif()
        set(packages install tgz deb lintian rpm rpmlint)
        set(syscalls ${QDV_TARGET_C_LIBRARY})
        if(NOT QDV_TARGET_EMULATOR)
            set(instructions ${QDV_START_INSTRUCTIONS_BOUND})
        endif()
    endif()
    string(TOUPPER "QDV_${name}_TESTS" option)
    string(REPLACE "-" "_" option "${option}")
    string(REGEX REPLACE "_TESTS$" "_TESTED" tested "${option}")
    if("$ENV{CI}" STREQUAL "true")
        set(default ON)
    else()
        set(default AUTO)
    endif()
    set(${option} "${default}" CACHE STRING
        "Test the ${preset} build: AUTO (when its tools are found), ON (required), OFF")
    set_property(CACHE ${option} PROPERTY STRINGS AUTO ON OFF)
    set(${tested} OFF PARENT_SCOPE)
    set_property(GLOBAL APPEND PROPERTY QDV_UNTESTED_PRESETS ${preset})
    if(${option} STREQUAL "OFF" OR NOT QDV_TARGET_TESTS)
        return()
    endif()

    qdv_preset_toolchain(${preset} toolchain)
    qdv_query_toolchain("${toolchain}" MISSING missing EMULATOR emulator)
    if(missing)
        set(reason "testing the ${preset} build needs the Debian packages ${missing}")
        if(${option} STREQUAL "ON")
            message(FATAL_ERROR "${reason} (${option} is ON).")
        endif()
        qdv_report_skipped("${reason}" "the ${name}.* cases")
        gtest_discover_tests(
            qdv_tests
            TEST_PREFIX ${name}.
            TEST_FILTER "${cases}"
            EXTRA_ARGS "--unavailable=${reason}"
            NO_PRETTY_VALUES
            PROPERTIES TIMEOUT 300)
        set(skipped_tests ${name}.image ${name}.symbols)
        foreach(mode IN LISTS packages)
            list(APPEND skipped_tests ${name}.package.${mode})
        endforeach()
        if(syscalls)
            list(APPEND skipped_tests ${name}.syscalls)
        endif()
        if(instructions)
            list(APPEND skipped_tests ${name}.instructions)
        endif()
        if(writes)
            list(APPEND skipped_tests ${name}.writes)
        endif()
        foreach(test IN LISTS skipped_tests)
            qdv_add_skipped_test(${test} "${reason}")
        endforeach()
        return()
    endif()

    set(limit)
    if(QDV_TARGET_SYSTEM STREQUAL "Windows")
        set(newline crlf)
        set(limit --command-line-limit=32767) # CreateProcess's, which Wine keeps too
        set(executable_name qdv.exe)
        set(image_check pe --objdump "${CMAKE_OBJDUMP}" --format pei-x86-64
                        --version "${PROJECT_VERSION}" --compiled-with=-fstack-clash-protection)
    else()
        set(newline lf)
        set(executable_name qdv)
        set(image_check elf --readelf "${CMAKE_READELF}" --compiled-with=-fstack-clash-protection
                        --compiled-with=-fstack-protector-strong)
    endif()

    set(build_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}")
    set(executable "${build_dir}/${executable_name}")
    # The package tests expect this build's publisher settings, which it passes on.
    qdv_add_preset_build(
        qdv_${name}
        PRESET ${preset}
        BINARY_DIR "${build_dir}"
        CONFIGURE_ARGS "-DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}"
        BYPRODUCTS "${executable}")
    add_dependencies(qdv_tests qdv_${name})

    set(launcher ${arg_LAUNCHER} ${emulator})
    gtest_discover_tests(
        qdv_tests
        TEST_PREFIX ${name}.
        TEST_FILTER "${cases}"
        EXTRA_ARGS --newline=${newline} ${limit} -- ${launcher} "${executable}"
        NO_PRETTY_VALUES
        PROPERTIES TIMEOUT 300 ${arg_PROPERTIES})
    # A program the host runs also runs on the entry's oldest CPU, under qemu.
    if(emulator AND QDV_TARGET_QEMU_CPU)
        set_property(GLOBAL PROPERTY QDV_OLDEST_CPU_LAUNCHER_${name} ${emulator})
    elseif(QDV_TARGET_QEMU_CPU)
        find_program(QDV_QEMU_${QDV_TARGET_PROCESSOR} qemu-${QDV_TARGET_PROCESSOR})
        if(QDV_QEMU_${QDV_TARGET_PROCESSOR})
            set_property(GLOBAL PROPERTY QDV_OLDEST_CPU_LAUNCHER_${name}
                                         "${QDV_QEMU_${QDV_TARGET_PROCESSOR}}" -cpu
                                         ${QDV_TARGET_QEMU_CPU})
            gtest_discover_tests(
                qdv_tests
                TEST_PREFIX ${name}.oldest-cpu.
                TEST_FILTER "${cases}"
                EXTRA_ARGS --newline=${newline} -- "${QDV_QEMU_${QDV_TARGET_PROCESSOR}}" -cpu
                           ${QDV_TARGET_QEMU_CPU} "${executable}"
                NO_PRETTY_VALUES
                PROPERTIES TIMEOUT 300 ${arg_PROPERTIES})
        else()
            qdv_add_skipped_test(
                ${name}.oldest-cpu
                "running the ${preset} build on its oldest CPU needs the Debian package qemu-user")
        endif()
    endif()
    set(cpu_facts)
    if(QDV_TARGET_ELF_ISA)
        list(APPEND cpu_facts --isa ${QDV_TARGET_ELF_ISA})
    endif()
    if(QDV_TARGET_ELF_ABI)
        list(APPEND cpu_facts --abi ${QDV_TARGET_ELF_ABI})
    endif()
    qdv_add_check(${name}.image ${image_check} ${image} ${cpu_facts} --executable "${executable}"
                  --build "${build_dir}")
    qdv_add_check(${name}.symbols symbols --nm "${CMAKE_NM}" --build-dir "${build_dir}")
    qdv_add_package_tests(${name}.package "${build_dir}" ON MODES ${packages}
                          RUNTIMES ${runtimes} ARCHITECTURE "${QDV_TARGET_DEBIAN_ARCHITECTURE}"
                          RPM_ARCHITECTURE "${QDV_TARGET_RPM_ARCHITECTURE}"
                          FILE_MACHINE "${QDV_TARGET_FILE_MACHINE}" NEWLINE ${newline}
                          LAUNCHER ${launcher} PROPERTIES ${arg_PROPERTIES})
    if(syscalls)
        qdv_add_syscall_test(${name} "${executable}" ${syscalls} ${QDV_TARGET_PROCESSOR}
                             LAUNCHER ${emulator})
    endif()
    if(writes AND QDV_STRACE)
        qdv_add_check(${name}.writes syscalls --executable "${executable}" --c-library ${writes}
                      --work-dir "${CMAKE_CURRENT_BINARY_DIR}/${name}-writes"
                      --strace "${QDV_STRACE}" --launcher ${launcher})
        if(arg_PROPERTIES)
            set_tests_properties(${name}.writes PROPERTIES ${arg_PROPERTIES})
        endif()
    elseif(writes)
        qdv_add_skipped_test(${name}.writes "tracing the writes needs the Debian package strace")
    endif()
    if(instructions AND QDV_VALGRIND)
        qdv_add_check(${name}.instructions instructions --valgrind "${QDV_VALGRIND}"
                      --executable "${executable}" --limit "${instructions}"
                      --work-dir "${CMAKE_CURRENT_BINARY_DIR}/${name}-instructions")
    elseif(instructions)
        qdv_add_skipped_test(${name}.instructions
                             "counting the instructions needs the Debian package valgrind")
    endif()
    set(${tested} ON PARENT_SCOPE)
    get_property(untested GLOBAL PROPERTY QDV_UNTESTED_PRESETS)
    list(REMOVE_ITEM untested ${preset})
    set_property(GLOBAL PROPERTY QDV_UNTESTED_PRESETS ${untested})
endfunction()
