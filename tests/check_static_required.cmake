# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P check_static_required.cmake
#
# Configures the sources with a link that cannot be static (it asks for
# libgcc_s, which exists only as a shared library, as on a toolchain that
# lacks static libraries): with QDV_STATIC_REQUIRED on that must fail, and
# with it off succeed with a warning.
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(required ON OFF)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/${required}" -G "${GENERATOR}"
                -DBUILD_TESTING=OFF -DQDV_STATIC=ON -DQDV_STATIC_REQUIRED=${required}
                -DCMAKE_EXE_LINKER_FLAGS=-lgcc_s
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(said_so FALSE)
    if(output MATCHES "cannot link a static PIE")
        set(said_so TRUE)
    endif()
    if(required AND (result EQUAL 0 OR NOT said_so))
        message(FATAL_ERROR "QDV_STATIC_REQUIRED=ON: configure gave ${result} instead of failing "
                            "on the static PIE:\n${output}")
    elseif(NOT required AND (NOT result EQUAL 0 OR NOT said_so))
        message(FATAL_ERROR "QDV_STATIC_REQUIRED=OFF: configure gave ${result} instead of "
                            "warning:\n${output}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "a static PIE that cannot be linked fails the configure only with QDV_STATIC_REQUIRED")
