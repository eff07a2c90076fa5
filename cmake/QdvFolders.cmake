# CMake writes the source and build folders into CMake code of its own
# (its compiler checks' projects, CMakeSystem.cmake) without quoting a double
# quote, and takes a ; in a path for a list's: a folder so named
# fails inside project(), with errors that point at CMake's modules. Say so
# first. Spaces, single quotes, non-ASCII and long paths are all taken.
foreach(qdv_folder IN ITEMS "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
    if(qdv_folder MATCHES "[\";]")
        message(FATAL_ERROR "CMake cannot build from or in a folder whose path holds a double "
                            "quote or a semicolon: '${qdv_folder}'. Rename or move it (spaces, "
                            "single quotes and non-ASCII are fine).")
    endif()
endforeach()
