# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPRESETS=<preset>;... -P check_reproducible.cmake
#
# Fails unless two builds of the same sources are the same to the byte, made
# as two users would make them: from two checkouts in different folders, the
# second with every file dated long before the last commit (as a checkout
# made then would be), with SOURCE_DATE_EPOCH unset, seconds apart, under
# umask 022 and then 027. Each preset is built and packaged in both (the
# dist preset builds and packages every published target, each in a build
# tree of its own under targets/), and each build is installed under umask
# 022 and then 077; the programs, the packages, their SBOMs, the release set
# and the install trees (every name, mode and content) are compared.
unset(ENV{SOURCE_DATE_EPOCH})
file(REMOVE_RECURSE "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")
function(run_with_umask mask)
    run_checked(/bin/sh -c "umask ${mask} && exec \"$@\"" sh ${ARGN})
endfunction()

# A checkout of SOURCE_DIR's repository in <dir> holding the files of its
# working tree, changes included; git gives the builds their source date.
function(check_out dir)
    execute_process(COMMAND git -C "${SOURCE_DIR}" ls-files --cached --others --exclude-standard
                    OUTPUT_VARIABLE files RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${SOURCE_DIR} is not a git checkout: its builds have no source date")
    endif()
    execute_process(COMMAND git clone --quiet --shared --no-checkout "${SOURCE_DIR}" "${dir}"
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" files "${files}")
    foreach(file IN LISTS files)
        if(file AND EXISTS "${SOURCE_DIR}/${file}")
            get_filename_component(subdir "${file}" DIRECTORY)
            file(COPY "${SOURCE_DIR}/${file}" DESTINATION "${dir}/${subdir}")
        endif()
    endforeach()
endfunction()

# "<mode> <path> <sha256>" for each entry under <root>, sorted.
function(describe_tree root var)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
    list(SORT entries)
    set(lines)
    foreach(entry IN LISTS entries)
        execute_process(COMMAND stat -c %a "${root}/${entry}" OUTPUT_VARIABLE mode
                        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        set(hash directory)
        if(NOT IS_DIRECTORY "${root}/${entry}")
            file(SHA256 "${root}/${entry}" hash)
        endif()
        list(APPEND lines "${mode} ${entry} ${hash}")
    endforeach()
    set(${var} "${lines}" PARENT_SCOPE)
endfunction()

set(rounds first second)
set(first_umask 022)
set(first_install_umask 022)
set(second_umask 027)
set(second_install_umask 077)
foreach(round IN LISTS rounds)
    set(source "${WORK_DIR}/${round}/source")
    check_out("${source}")
    if(round STREQUAL "second")
        # Time stamps in PE headers are in seconds, in zip entries in two seconds.
        execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 3)
        execute_process(COMMAND find "${source}" -path "${source}/.git" -prune -o -exec
                                touch -h -d @978307200 {} + COMMAND_ERROR_IS_FATAL ANY)
    endif()
    foreach(preset IN LISTS PRESETS)
        set(build "${WORK_DIR}/${round}/${preset}")
        set(mask "${${round}_umask}")
        run_with_umask(${mask} "${CMAKE_COMMAND}" --preset ${preset} -S "${source}" -B "${build}"
                       -DBUILD_TESTING=OFF)
        run_with_umask(${mask} "${CMAKE_COMMAND}" --build "${build}")
        file(GLOB target_builds "${build}/targets/*")
        foreach(target_build IN ITEMS "${build}" LISTS target_builds)
            if(EXISTS "${target_build}/CPackConfig.cmake")
                if(NOT EXISTS "${target_build}/packages")
                    run_with_umask(${mask} "${CMAKE_CPACK_COMMAND}" --config
                                   "${target_build}/CPackConfig.cmake" -B "${target_build}/packages")
                endif()
                run_with_umask(${${round}_install_umask} "${CMAKE_COMMAND}" --install
                               "${target_build}" --prefix "${target_build}/installed")
            endif()
        endforeach()
    endforeach()
endforeach()

set(compared)
set(different)
foreach(preset IN LISTS PRESETS)
    set(first "${WORK_DIR}/first/${preset}")
    set(second "${WORK_DIR}/second/${preset}")
    file(GLOB_RECURSE artifacts RELATIVE "${first}" "${first}/qdv" "${first}/qdv.exe"
         "${first}/packages/*" "${first}/qdv-*/*" "${first}/targets/*/qdv"
         "${first}/targets/*/qdv.exe")
    list(FILTER artifacts EXCLUDE REGEX "/_CPack_Packages/")
    if(NOT artifacts)
        message(FATAL_ERROR "the ${preset} build made nothing to compare")
    endif()
    foreach(artifact IN LISTS artifacts)
        file(SHA256 "${first}/${artifact}" first_hash)
        set(second_hash missing)
        if(EXISTS "${second}/${artifact}")
            file(SHA256 "${second}/${artifact}" second_hash)
        endif()
        list(APPEND compared "${preset}/${artifact}")
        if(NOT first_hash STREQUAL second_hash)
            list(APPEND different "${preset}/${artifact} (${first_hash}, then ${second_hash})")
        endif()
    endforeach()
    file(GLOB_RECURSE trees LIST_DIRECTORIES true RELATIVE "${first}" "${first}/installed"
         "${first}/targets/*/installed")
    list(FILTER trees INCLUDE REGEX "(^|/)installed$")
    foreach(tree IN LISTS trees)
        describe_tree("${first}/${tree}" first_tree)
        describe_tree("${second}/${tree}" second_tree)
        list(APPEND compared "${preset}/${tree}")
        if(NOT first_tree STREQUAL second_tree)
            list(JOIN first_tree "\n    " first_tree)
            list(JOIN second_tree "\n    " second_tree)
            list(APPEND different "${preset}/${tree}:\n    ${first_tree}\n  then\n    ${second_tree}")
        endif()
    endforeach()
endforeach()
if(different)
    list(JOIN different "\n  " different)
    message(FATAL_ERROR "Two builds of the same sources differ:\n  ${different}")
endif()
list(JOIN compared ", " compared)
message(STATUS "The same to the byte in both builds: ${compared}")
