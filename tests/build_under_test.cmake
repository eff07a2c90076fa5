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

# Every test of a build is added by one of these three, whether the build can
# be tested here or not, so that a test cannot be missing from its build's
# skips: while qdv_untested holds a reason (qdv_add_build_under_test sets it
# when the build's packages are missing), each is added as a test skipped
# for it; while qdv_broken holds one (its packages are installed, yet the
# toolchain cannot use them), as a test that fails with it.
#
# qdv_add_target_test(<name> [PROPERTIES <test properties>...] COMMAND <command>...)
# qdv_add_target_check(<name> <script> [<argument>...]): a check of tests/checks/.
# qdv_add_target_skipped(<name> <reason>): skipped for <reason>, which a tool
#     missing here gives, unless the build itself is untested or broken.
function(qdv_add_target_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES;COMMAND")
    if(qdv_broken)
        add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" -E echo "[  FAILED  ] ${qdv_broken}")
        set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    elseif(qdv_untested)
        qdv_add_skipped_test(${name} "${qdv_untested}")
    else()
        add_test(NAME ${name} COMMAND ${arg_COMMAND})
        if(arg_PROPERTIES)
            set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
        endif()
    endif()
endfunction()

function(qdv_add_target_check name script)
    qdv_add_target_test(${name} COMMAND "${QDV_PYTHON3}" -B "${QDV_CHECKS_DIR}/${script}.py" ${ARGN})
endfunction()

# qdv_set_target_test_properties(<name> <test properties>...): on a test that runs.
function(qdv_set_target_test_properties name)
    if(NOT qdv_broken AND NOT qdv_untested AND ARGN)
        set_tests_properties(${name} PROPERTIES ${ARGN})
    endif()
endfunction()

function(qdv_add_target_skipped name reason)
    if(qdv_broken OR qdv_untested)
        qdv_add_target_test(${name})
    else()
        qdv_add_skipped_test(${name} "${reason}")
    endif()
endfunction()

# qdv_add_target_cases(<prefix> <filter> [PROPERTIES <test properties>...] COMMAND <command>...):
# the case table, as tests <prefix><case>, against <command>; skipped or
# failing, as above, case by case.
function(qdv_add_target_cases prefix filter)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "PROPERTIES;COMMAND")
    if(qdv_broken)
        set(run "--broken=${qdv_broken}")
    elseif(qdv_untested)
        set(run "--unavailable=${qdv_untested}")
        qdv_report_skipped("${qdv_untested}" "the ${prefix}* cases")
    else()
        set(run ${arg_COMMAND})
    endif()
    gtest_discover_tests(
        qdv_tests
        TEST_PREFIX ${prefix}
        TEST_FILTER "${filter}"
        EXTRA_ARGS ${run}
        NO_PRETTY_VALUES
        PROPERTIES TIMEOUT 300 ${arg_PROPERTIES})
endfunction()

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
# Empty when an MSI can be made and read here, else which packages that needs.
qdv_missing_packages(QDV_MSI_MISSING "testing the .msi" QDV_WIXL=wixl QDV_MSIBUILD=msitools
                     QDV_MSIINFO=msitools QDV_FAKETIME=faketime)
function(qdv_add_package_tests prefix build_dir static_pie)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "ARCHITECTURE;RPM_ARCHITECTURE;FILE_MACHINE;NEWLINE"
                          "MODES;RUNTIMES;LAUNCHER;PROPERTIES")
    foreach(mode IN LISTS arg_MODES)
        set(work_dir "${CMAKE_CURRENT_BINARY_DIR}/${prefix}-${mode}")
        if(mode STREQUAL "lintian")
            qdv_missing_packages(missing "linting the .deb" QDV_LINTIAN=lintian
                                 QDV_DPKG_DEB=dpkg)
            if(missing)
                qdv_add_target_skipped(${prefix}.lintian "${missing}")
                continue()
            endif()
            qdv_add_target_test(
                ${prefix}.lintian PROPERTIES FIXTURES_REQUIRED ${prefix}.deb
                COMMAND "${CMAKE_COMMAND}" "-DLINTIAN=${QDV_LINTIAN}"
                        "-DPACKAGE_DIR=${CMAKE_CURRENT_BINARY_DIR}/${prefix}-deb/out"
                        -P "${CMAKE_CURRENT_SOURCE_DIR}/check_lintian.cmake")
        elseif(mode STREQUAL "rpmlint")
            qdv_missing_packages(missing "linting the .rpm" QDV_RPMLINT=rpmlint
                                 QDV_RPMBUILD=rpm)
            if(missing)
                qdv_add_target_skipped(${prefix}.rpmlint "${missing}")
                continue()
            endif()
            qdv_add_target_check(${prefix}.rpmlint rpm --rpmlint "${QDV_RPMLINT}" --rpm "${QDV_RPM}"
                          --config "${PROJECT_SOURCE_DIR}/packaging/rpmlint.toml"
                          --rpmlintrc "${CMAKE_CURRENT_SOURCE_DIR}/unsigned-rpm.rpmlintrc"
                          --package-dir "${CMAKE_CURRENT_BINARY_DIR}/${prefix}-rpm/out"
                          --source-date-epoch "${QDV_SOURCE_DATE_EPOCH}"
                          --architecture "${arg_RPM_ARCHITECTURE}"
                          --file-machine "${arg_FILE_MACHINE}")
            qdv_set_target_test_properties(${prefix}.rpmlint FIXTURES_REQUIRED ${prefix}.rpm)
        elseif(mode STREQUAL "deb" AND NOT QDV_DPKG_DEB)
            qdv_add_target_skipped(${prefix}.deb "testing the .deb needs the Debian package dpkg")
        elseif(mode STREQUAL "rpm" AND NOT QDV_RPMBUILD)
            qdv_add_target_skipped(${prefix}.rpm "testing the .rpm needs the Debian package rpm")
        elseif(mode STREQUAL "msi" AND QDV_MSI_MISSING)
            qdv_add_target_skipped(${prefix}.msi "${QDV_MSI_MISSING}")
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
            qdv_add_target_check(${prefix}.${mode} package --mode ${mode} --build-dir "${build_dir}"
                          --work-dir "${work_dir}" --cmake "${CMAKE_COMMAND}"
                          --cpack "${CMAKE_CPACK_COMMAND}" --dpkg-deb "${QDV_DPKG_DEB}"
                          --rpm "${QDV_RPM}" --msiinfo "${QDV_MSIINFO}" ${static_pie_flag} --runtimes ${arg_RUNTIMES}
                          "--architecture=${arg_ARCHITECTURE}" --version "${PROJECT_VERSION}"
                          --publisher "${QDV_BUILD_MANIFEST}"
                          --newline ${arg_NEWLINE} ${launcher_args})
            qdv_set_target_test_properties(${prefix}.${mode} ${arg_PROPERTIES})
            # The linters and the installer's test read the package this test leaves.
            if(mode MATCHES "^(deb|rpm|msi)$")
                qdv_set_target_test_properties(${prefix}.${mode} FIXTURES_SETUP ${prefix}.${mode})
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
        qdv_add_target_skipped(${name}.syscalls
                               "tracing the system calls needs the Debian package strace")
        return()
    endif()
    set(tracer --strace "${QDV_STRACE}")
    if(arg_LAUNCHER)
        set(tracer --tracer qemu --launcher ${arg_LAUNCHER})
    endif()
    qdv_add_target_check(${name}.syscalls syscalls --executable "${executable}"
                         --allow-list "${CMAKE_CURRENT_SOURCE_DIR}/syscalls/${c_library}.txt"
                         --c-library ${c_library} --processor "${processor}"
                         --work-dir "${CMAKE_CURRENT_BINARY_DIR}/${name}-syscalls" ${tracer})
endfunction()

# qdv_add_build_under_test(<name> [LAUNCHER <command>...] [PROPERTIES <test properties>...])
#
# Builds these sources again for the entry <name> of cmake/targets.json with
# the target preset, as an external project, and tests what it makes under
# the prefix <name>: the case table (its portable cases if it runs under Wine), started
# through the emulator of the entry's toolchain (behind LAUNCHER, which may
# set its environment, say); the image check of its system, with what the
# entry says the binary must be; the package tests of its system; a start's
# system calls against its C library's allow-list; and, where the host runs
# it, a bound on the instructions of one start (valgrind runs only what the
# host runs) and the case table again under qemu on its oldest CPU. Sets
# QDV_<NAME>_TESTED, and adds <name> to the global property
# QDV_UNTESTED_TARGETS when it is not; the global property
# QDV_OLDEST_CPU_LAUNCHER_<name> holds the command that runs its cases on its
# oldest CPU.
#
# The cache variable QDV_<NAME>_TESTS chooses: AUTO tests it when the
# toolchain's packages are installed and reports its tests as skipped
# otherwise; ON makes a missing package a configure error (the default when
# CI=true); OFF leaves the build and its tests out, as QDV_TARGET_TESTS=OFF
# does for every build under test. Packages that the toolchain finds missing
# while dpkg has them installed are never a skip: every test of the build
# then fails, saying so.
option(QDV_TARGET_TESTS "Build and test each published target besides this build" ON)
# About four times the 2,820 instructions that a start of the x86-64 musl build
# took when this was written.
set(QDV_START_INSTRUCTIONS_BOUND 12000)
find_program(QDV_DPKG_QUERY dpkg-query)
# The cache variable <option>, which says whether the <name> build is tested.
function(qdv_declare_build_test_option option name)
    if("$ENV{CI}" STREQUAL "true")
        set(default ON)
    else()
        set(default AUTO)
    endif()
    set(${option} "${default}" CACHE STRING
        "Test the ${name} build: AUTO (when its tools are found), ON (required), OFF")
    set_property(CACHE ${option} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# Sets, in the caller's scope, <out> to those of <package>... that dpkg has installed.
function(qdv_installed_packages out)
    set(installed)
    if(QDV_DPKG_QUERY)
        foreach(package IN LISTS ARGN)
            execute_process(COMMAND "${QDV_DPKG_QUERY}" -W -f=\${db:Status-Abbrev} ${package}
                            OUTPUT_VARIABLE status ERROR_QUIET)
            if(status MATCHES "^ii")
                list(APPEND installed ${package})
            endif()
        endforeach()
    endif()
    set(${out} "${installed}" PARENT_SCOPE)
endfunction()

# Whether the toolchain of the entry <name> can build and run it here: sets,
# in the caller's scope, qdv_untested or qdv_broken (as the qdv_add_target_*
# functions read them) and <emulator_out>.
function(qdv_check_build_toolchain name option emulator_out)
    qdv_target_toolchain(${name} toolchain)
    qdv_query_toolchain("${toolchain}" TARGET ${name} MISSING missing EMULATOR emulator)
    set(qdv_untested "")
    set(qdv_broken "")
    if(missing)
        # The toolchain judges by the files it looks for; dpkg says what is installed.
        separate_arguments(packages UNIX_COMMAND "${missing}")
        qdv_installed_packages(installed ${packages})
        if(installed AND installed STREQUAL packages)
            set(qdv_broken "the ${name} toolchain lacks the Debian packages ${missing}, which "
                           "are installed: the entry '${name}' of cmake/targets.json does not "
                           "say where they put the compiler, the C library or the emulator")
            string(CONCAT qdv_broken ${qdv_broken})
            message(STATUS "The ${name}.* tests fail: ${qdv_broken}")
        else()
            qdv_packages_needed(qdv_untested "testing the ${name} build" ${packages})
            if(${option} STREQUAL "ON")
                message(FATAL_ERROR "${qdv_untested} (${option} is ON).")
            endif()
        endif()
    endif()
    set(qdv_untested "${qdv_untested}" PARENT_SCOPE)
    set(qdv_broken "${qdv_broken}" PARENT_SCOPE)
    set(${emulator_out} "${emulator}" PARENT_SCOPE)
endfunction()

# What the build in <build_dir> of the current target (qdv_target_facts) makes
# and what it is held to: sets, in the caller's scope, executable, newline,
# limit (the case table's command-line limit), image_check (the image check's
# arguments) and packages (the package tests' modes).
function(qdv_build_outputs build_dir)
    set(limit)
    if(QDV_TARGET_SYSTEM STREQUAL "Windows")
        set(newline crlf)
        set(limit --command-line-limit=32767) # CreateProcess's, which Wine keeps too
        set(executable "${build_dir}/qdv.exe")
        set(image_check pe --objdump "${CMAKE_OBJDUMP}" --format pei-x86-64
                        --version "${PROJECT_VERSION}" --compiled-with=-fstack-clash-protection
                        --windows-version 6.0) # Vista's, which 7 to 11 run
        set(packages zip msi)
    else()
        set(newline lf)
        set(executable "${build_dir}/qdv")
        # The musl start-up applies no RELRO, so none may be claimed.
        set(image_check elf --readelf "${CMAKE_READELF}" --compiled-with=-fstack-clash-protection
                        --compiled-with=-fstack-protector-strong --machine
                        "${QDV_TARGET_READELF_MACHINE}" --static-pie --relro none --forbid-glibc
                        --build-id --comment)
        math(EXPR bits "${QDV_TARGET_POINTER_SIZE} * 8")
        list(APPEND image_check --bits ${bits})
        if(QDV_TARGET_POINTER_AUTHENTICATION) # the hardening module's pac-ret
            string(REGEX REPLACE "g\\+\\+$" "objdump" objdump "${QDV_TARGET_COMPILER}")
            list(APPEND image_check --objdump "${objdump}" --pointer-authentication)
        endif()
        set(packages install tgz deb lintian rpm rpmlint)
    endif()
    if(QDV_TARGET_ELF_ISA)
        list(APPEND image_check --isa ${QDV_TARGET_ELF_ISA})
    endif()
    if(QDV_TARGET_ELF_ABI)
        list(APPEND image_check --abi ${QDV_TARGET_ELF_ABI})
    endif()
    foreach(variable IN ITEMS executable newline limit image_check packages)
        set(${variable} "${${variable}}" PARENT_SCOPE)
    endforeach()
endfunction()

# qdv_add_oldest_cpu_cases(<name> <cases> <newline> <executable> [EMULATOR <command>...]
#                          [PROPERTIES <test properties>...])
#
# A program the host runs also runs on the entry's oldest CPU, under qemu: the
# case table again there, and the global property QDV_OLDEST_CPU_LAUNCHER_<name>.
function(qdv_add_oldest_cpu_cases name cases newline executable)
    cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "EMULATOR;PROPERTIES")
    if(arg_EMULATOR AND QDV_TARGET_QEMU_CPU)
        if(NOT qdv_untested AND NOT qdv_broken)
            set_property(GLOBAL PROPERTY QDV_OLDEST_CPU_LAUNCHER_${name} ${arg_EMULATOR})
        endif()
    elseif(QDV_TARGET_QEMU_CPU)
        find_program(QDV_QEMU_${QDV_TARGET_PROCESSOR} qemu-${QDV_TARGET_PROCESSOR})
        set(qemu "${QDV_QEMU_${QDV_TARGET_PROCESSOR}}" -cpu ${QDV_TARGET_QEMU_CPU})
        if(QDV_QEMU_${QDV_TARGET_PROCESSOR})
            if(NOT qdv_untested AND NOT qdv_broken)
                set_property(GLOBAL PROPERTY QDV_OLDEST_CPU_LAUNCHER_${name} ${qemu})
            endif()
            qdv_add_target_cases(${name}.oldest-cpu. "${cases}" PROPERTIES ${arg_PROPERTIES}
                                 COMMAND --newline=${newline} -- ${qemu} "${executable}")
        else()
            qdv_add_target_skipped(
                ${name}.oldest-cpu
                "running the ${name} build on its oldest CPU needs the Debian package qemu-user")
        endif()
    endif()
endfunction()

# qdv_add_start_traces(<name> <executable> [EMULATOR <command>...] [LAUNCHER <command>...]
#                      [PROPERTIES <test properties>...])
#
# What a start does: its system calls (or, under Wine, its writes) and,
# where the host runs it, its instructions (valgrind runs only what the host runs).
function(qdv_add_start_traces name executable)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EMULATOR;LAUNCHER;PROPERTIES")
    if(NOT QDV_TARGET_SYSTEM STREQUAL "Windows")
        qdv_add_syscall_test(${name} "${executable}" ${QDV_TARGET_C_LIBRARY}
                             ${QDV_TARGET_PROCESSOR} LAUNCHER ${arg_EMULATOR})
    elseif(QDV_STRACE)
        # Under Wine the system calls are Wine's, but the writes are the program's.
        qdv_add_target_check(${name}.writes syscalls --executable "${executable}"
                             --c-library ${QDV_TARGET_C_LIBRARY}
                             --work-dir "${CMAKE_CURRENT_BINARY_DIR}/${name}-writes"
                             --strace "${QDV_STRACE}" --launcher ${arg_LAUNCHER})
        qdv_set_target_test_properties(${name}.writes ${arg_PROPERTIES})
    else()
        qdv_add_target_skipped(${name}.writes "tracing the writes needs the Debian package strace")
    endif()
    if(NOT QDV_TARGET_SYSTEM STREQUAL "Windows" AND NOT QDV_TARGET_EMULATOR AND QDV_VALGRIND)
        qdv_add_target_check(${name}.instructions instructions --valgrind "${QDV_VALGRIND}"
                             --executable "${executable}" --limit "${QDV_START_INSTRUCTIONS_BOUND}"
                             --work-dir "${CMAKE_CURRENT_BINARY_DIR}/${name}-instructions")
    elseif(NOT QDV_TARGET_SYSTEM STREQUAL "Windows" AND NOT QDV_TARGET_EMULATOR)
        qdv_add_target_skipped(${name}.instructions
                               "counting the instructions needs the Debian package valgrind")
    endif()
endfunction()

function(qdv_add_build_under_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LAUNCHER;PROPERTIES")
    qdv_target_facts(${name})
    string(TOUPPER "QDV_${name}_TESTS" option)
    string(REPLACE "-" "_" option "${option}")
    string(REGEX REPLACE "_TESTS$" "_TESTED" tested "${option}")
    qdv_declare_build_test_option(${option} ${name})
    set(${tested} OFF PARENT_SCOPE)
    set_property(GLOBAL APPEND PROPERTY QDV_UNTESTED_TARGETS ${name})
    if(${option} STREQUAL "OFF" OR NOT QDV_TARGET_TESTS)
        return()
    endif()

    # Sets qdv_untested and qdv_broken, which every qdv_add_target_* call below reads.
    qdv_check_build_toolchain(${name} ${option} emulator)
    set(build_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}")
    qdv_build_outputs("${build_dir}")
    if(NOT qdv_untested AND NOT qdv_broken)
        # The package tests expect this build's publisher settings, which it passes on.
        qdv_add_preset_build(
            qdv_${name}
            ENTRY ${name}
            BINARY_DIR "${build_dir}"
            CONFIGURE_ARGS "-DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}"
            BYPRODUCTS "${executable}")
        add_dependencies(qdv_tests qdv_${name})
    endif()

    set(cases "*")
    if(QDV_TARGET_RUNS_UNDER_WINE)
        set(cases "Portable/*")
    endif()
    set(launcher ${arg_LAUNCHER} ${emulator})
    qdv_add_target_cases(${name}. "${cases}" PROPERTIES ${arg_PROPERTIES}
                         COMMAND --newline=${newline} ${limit} -- ${launcher} "${executable}")
    qdv_add_oldest_cpu_cases(${name} "${cases}" ${newline} "${executable}" EMULATOR ${emulator}
                             PROPERTIES ${arg_PROPERTIES})
    qdv_add_target_check(${name}.image ${image_check} --executable "${executable}"
                         --build "${build_dir}")
    qdv_add_target_check(${name}.symbols symbols --nm "${CMAKE_NM}" --build-dir "${build_dir}")
    qdv_add_package_tests(${name}.package "${build_dir}" ON MODES ${packages}
                          RUNTIMES ${QDV_TARGET_C_LIBRARY} libgcc
                          ARCHITECTURE "${QDV_TARGET_DEBIAN_ARCHITECTURE}"
                          RPM_ARCHITECTURE "${QDV_TARGET_RPM_ARCHITECTURE}"
                          FILE_MACHINE "${QDV_TARGET_FILE_MACHINE}" NEWLINE ${newline}
                          LAUNCHER ${launcher} PROPERTIES ${arg_PROPERTIES})
    qdv_add_start_traces(${name} "${executable}" EMULATOR ${emulator} LAUNCHER ${launcher}
                         PROPERTIES ${arg_PROPERTIES})
    if(qdv_untested OR qdv_broken)
        return()
    endif()
    set(${tested} ON PARENT_SCOPE)
    get_property(untested GLOBAL PROPERTY QDV_UNTESTED_TARGETS)
    list(REMOVE_ITEM untested ${name})
    set_property(GLOBAL PROPERTY QDV_UNTESTED_TARGETS ${untested})
endfunction()
