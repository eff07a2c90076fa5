# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPRESETS=<preset>;... -P check_reproducible.cmake
#
# Builds and packages each preset twice, in two build directories, under
# umask 022 and then 002, seconds apart and with SOURCE_DATE_EPOCH unset;
# fails unless each program and package is the same to the byte both times.
unset(ENV{SOURCE_DATE_EPOCH})
file(REMOVE_RECURSE "${WORK_DIR}")

function(run_with_umask mask)
    execute_process(COMMAND /bin/sh -c "umask ${mask} && exec \"$@\"" sh ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command} (umask ${mask}) failed (${result}):\n${output}")
    endif()
endfunction()

set(rounds first second-round)
set(first_umask 022)
set(second-round_umask 002)
foreach(round IN LISTS rounds)
    if(NOT round STREQUAL "first")
        # Time stamps in PE headers are in seconds, in zip entries in two seconds.
        execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 3)
    endif()
    foreach(preset IN LISTS PRESETS)
        set(build "${WORK_DIR}/${round}/${preset}")
        set(mask "${${round}_umask}")
        run_with_umask(${mask} "${CMAKE_COMMAND}" --preset ${preset} -S "${SOURCE_DIR}" -B "${build}")
        run_with_umask(${mask} "${CMAKE_COMMAND}" --build "${build}")
        run_with_umask(${mask} "${CMAKE_CPACK_COMMAND}" --config "${build}/CPackConfig.cmake"
                       -B "${build}/packages")
    endforeach()
endforeach()

set(compared)
set(different)
foreach(preset IN LISTS PRESETS)
    set(first "${WORK_DIR}/first/${preset}")
    file(GLOB artifacts RELATIVE "${first}" "${first}/qdv" "${first}/qdv.exe"
         "${first}/packages/*.deb" "${first}/packages/*.tar.gz" "${first}/packages/*.zip")
    if(NOT artifacts)
        message(FATAL_ERROR "the ${preset} build made nothing to compare")
    endif()
    foreach(artifact IN LISTS artifacts)
        file(SHA256 "${first}/${artifact}" first_hash)
        set(second "${WORK_DIR}/second-round/${preset}/${artifact}")
        if(EXISTS "${second}")
            file(SHA256 "${second}" second_hash)
        else()
            set(second_hash missing)
        endif()
        list(APPEND compared "${preset}/${artifact}")
        if(NOT first_hash STREQUAL second_hash)
            list(APPEND different "${preset}/${artifact} (${first_hash}, then ${second_hash})")
        endif()
    endforeach()
endforeach()
if(different)
    list(JOIN different "\n  " different)
    message(FATAL_ERROR "Two builds of the same sources differ:\n  ${different}")
endif()
list(JOIN compared ", " compared)
message(STATUS "The same to the byte in both builds: ${compared}")
