# cmake -DGIT=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -DPRESETS=<preset>;...
#       [-DTARGETS=<entry>;...] -P check_source_archive.cmake
#
# Fails unless the source archive of a commit builds the same packages as its
# checkout. The commit is SOURCE_DIR's working tree committed in a scratch
# clone, dated as HEAD, so that the archive holds what is tested. The archive
# (cmake/QdvSourceArchive.cmake) must hold exactly the commit's files in one
# folder qdv-<VERSION>, owned by root, modes 0644 or 0755, dated by the
# commit; unpacked in another checkout, each of PRESETS, and the target preset
# for each entry of cmake/targets.json in TARGETS, must make the packages and
# SBOMs that it makes from the checkout, byte for byte.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")
unset(ENV{SOURCE_DATE_EPOCH})
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Whatever checkout this build tree sits in stays out of it.
set(ENV{GIT_CEILING_DIRECTORIES} "${WORK_DIR}")

set(checkout "${WORK_DIR}/checkout")
execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct
                OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" ls-files --cached --others --exclude-standard
                OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
run_checked("${GIT}" clone --quiet --shared --no-checkout "${SOURCE_DIR}" "${checkout}")
string(REPLACE "\n" ";" files "${files}")
foreach(file IN LISTS files)
    if(file AND EXISTS "${SOURCE_DIR}/${file}")
        get_filename_component(subdir "${file}" DIRECTORY)
        file(COPY "${SOURCE_DIR}/${file}" DESTINATION "${checkout}/${subdir}")
    endif()
endforeach()
set(ENV{GIT_AUTHOR_DATE} "@${date} +0000")
set(ENV{GIT_COMMITTER_DATE} "@${date} +0000")
set(identity -c user.name=qdv-test -c user.email=test@qdv.invalid)
run_checked("${GIT}" -C "${checkout}" add --all)
run_checked("${GIT}" -C "${checkout}" ${identity} commit --quiet --allow-empty --no-verify
            -m "The working tree under test")

set(prefix "qdv-${VERSION}")
set(archive "${WORK_DIR}/${prefix}.tar.gz")
run_checked("${CMAKE_COMMAND}" "-DGIT=${GIT}" "-DSOURCE_DIR=${checkout}" "-DPREFIX=${prefix}"
            "-DOUTPUT=${archive}" -P "${CMAKE_CURRENT_LIST_DIR}/../cmake/QdvSourceArchive.cmake")

# What the archive holds, and how.
execute_process(COMMAND "${GIT}" -C "${checkout}" ls-files
                OUTPUT_VARIABLE tracked COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" tracked "${tracked}")
list(FILTER tracked EXCLUDE REGEX "^$")
list(APPEND tracked qdv.spec) # made of packaging/rpm/qdv.spec.in, for rpmbuild -ta
list(TRANSFORM tracked PREPEND "${prefix}/")
list(SORT tracked)
set(ENV{TZ} UTC)
execute_process(COMMAND tar --list --verbose --numeric-owner --full-time -zf "${archive}"
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SOURCE_DATE_EPOCH} "${date}")
string(TIMESTAMP expected_time "%Y-%m-%d %H:%M:%S" UTC)
unset(ENV{SOURCE_DATE_EPOCH})
string(REPLACE "\n" ";" listing "${listing}")
set(archived)
foreach(line IN LISTS listing)
    if(line STREQUAL "")
        continue()
    endif()
    if(NOT line MATCHES "^([-d])(rw-r--r--|rwxr-xr-x) 0/0 +[0-9]+ ([0-9-]+ [0-9:]+) (.+)$")
        message(FATAL_ERROR "${archive} holds an entry of another kind, mode or owner:\n${line}")
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_4}")
    if(NOT CMAKE_MATCH_3 STREQUAL expected_time)
        message(FATAL_ERROR "${archive}: ${name} is dated ${CMAKE_MATCH_3}, not as the commit "
                            "(${expected_time})")
    endif()
    if(NOT name MATCHES "^${prefix}/")
        message(FATAL_ERROR "${archive}: ${name} lies outside ${prefix}/")
    endif()
    if(kind STREQUAL "-")
        list(APPEND archived "${name}")
    endif()
endforeach()
list(SORT archived)
if(NOT archived STREQUAL tracked)
    message(FATAL_ERROR "${archive} holds\n  ${archived}\nnot the commit's files and the RPM "
                        "recipe qdv.spec\n  ${tracked}")
endif()
# The RPM recipe of this version, dated by the commit.
execute_process(COMMAND tar -xzOf "${archive}" "${prefix}/qdv.spec" OUTPUT_VARIABLE rpm_recipe
                COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SOURCE_DATE_EPOCH} "${date}")
string(TIMESTAMP recipe_date "%a %b %d %Y" UTC)
unset(ENV{SOURCE_DATE_EPOCH})
if(NOT rpm_recipe MATCHES "\nVersion: +${VERSION}\n"
   OR NOT rpm_recipe MATCHES "\n\\* ${recipe_date} [^\n]* - ${VERSION}-1\n" OR rpm_recipe MATCHES "@[A-Z]+@")
    message(FATAL_ERROR "${archive}'s qdv.spec is not of version ${VERSION}, dated "
                        "${recipe_date}:\n${rpm_recipe}")
endif()

# Built from the archive as from the checkout, unpacked in a checkout of
# something else with a date of its own, as a packaging repository would be.
set(unpacked "${WORK_DIR}/unpacked")
set(ENV{GIT_AUTHOR_DATE} "@978307200 +0000")
set(ENV{GIT_COMMITTER_DATE} "@978307200 +0000")
run_checked("${GIT}" init --quiet "${unpacked}")
run_checked("${GIT}" -C "${unpacked}" ${identity} commit --quiet --allow-empty --no-verify
            -m "Another project")
run_checked("${CMAKE_COMMAND}" -E chdir "${unpacked}" "${CMAKE_COMMAND}" -E tar xzf "${archive}")
set(different)
set(compared)
foreach(preset IN LISTS PRESETS TARGETS)
    set(configure --preset ${preset})
    if(preset IN_LIST TARGETS)
        set(configure --preset target -DQDV_TARGET=${preset})
    endif()
    foreach(tree IN ITEMS checkout unpacked)
        set(source "${WORK_DIR}/${tree}")
        if(tree STREQUAL "unpacked")
            set(source "${unpacked}/${prefix}")
        endif()
        set(build "${WORK_DIR}/${tree}-${preset}")
        # With SBOMs, which name the commit: the archive's, not its surroundings'.
        run_checked("${CMAKE_COMMAND}" ${configure} -S "${source}" -B "${build}"
                    -DBUILD_TESTING=OFF -DQDV_SBOM=ON)
        run_checked("${CMAKE_COMMAND}" --build "${build}")
        run_checked("${CMAKE_CPACK_COMMAND}" --config "${build}/CPackConfig.cmake" -B
                    "${build}/packages")
    endforeach()
    set(packages_dir "${WORK_DIR}/checkout-${preset}/packages")
    file(GLOB packages RELATIVE "${packages_dir}" "${packages_dir}/*.deb"
         "${packages_dir}/*.tar.gz" "${packages_dir}/*.rpm" "${packages_dir}/*.zip"
         "${packages_dir}/*.cdx.json")
    if(NOT packages MATCHES "\\.deb")
        message(FATAL_ERROR "The ${preset} build of the checkout made no .deb: ${packages}")
    endif()
    foreach(package IN LISTS packages)
        file(SHA256 "${packages_dir}/${package}" checkout_hash)
        set(archive_hash missing)
        set(from_archive "${WORK_DIR}/unpacked-${preset}/packages/${package}")
        if(EXISTS "${from_archive}")
            file(SHA256 "${from_archive}" archive_hash)
        endif()
        list(APPEND compared "${package}")
        if(NOT checkout_hash STREQUAL archive_hash)
            list(APPEND different "${package} (${checkout_hash}, from the archive ${archive_hash})")
        endif()
    endforeach()
endforeach()
if(different)
    list(JOIN different "\n  " different)
    message(FATAL_ERROR "Built from ${archive}, packages differ from the checkout's:\n  "
                        "${different}")
endif()
list(JOIN compared ", " compared)
message(STATUS "${archive} holds the commit, and builds the checkout's ${compared}")
