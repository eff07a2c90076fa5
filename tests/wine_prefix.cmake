# cmake -DWINE=... -DWINESERVER=... -DPREFIX=... -DACTION=prepare|stop -P wine_prefix.cmake
#
# prepare creates (or updates) the Wine prefix that the Windows cases share;
# stop ends its wineserver, so no process outlives the test run.
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} -all)

if(ACTION STREQUAL "prepare")
    execute_process(COMMAND "${WINE}" wineboot --init RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "wineboot --init failed in ${PREFIX}: ${result}")
    endif()
elseif(ACTION STREQUAL "stop")
    # Fails when no server is running, which is just as good.
    execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET)
else()
    message(FATAL_ERROR "ACTION must be prepare or stop, not '${ACTION}'")
endif()
