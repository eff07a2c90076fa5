# Run by cpack after it has made a .tar.gz or a .zip. CPack records each
# file's owner as the user who ran it, and a zip entry's time in local time:
# bsdtar writes the archive again from an mtree list of its entries (type,
# mode and time only), with root as every owner, the times in UTC and no
# access or change times, so that any publisher makes the same bytes. Every
# entry's time is the source date.
find_program(QDV_BSDTAR bsdtar)
if(NOT QDV_BSDTAR)
    message(STATUS "bsdtar not found (Debian package libarchive-tools): the archives record "
                   "the builder as the owner of their files")
    return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${tree}")
    execute_process(COMMAND "${QDV_BSDTAR}" -xf "${package}" -C "${tree}"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${QDV_BSDTAR}" --format mtree --options "!all,type,mode,time" -cf -
                            "@${package}"
                    OUTPUT_VARIABLE entries COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "^#mtree\n" "" entries "${entries}")
    string(REGEX REPLACE "(^|\n)\\./" "\\1" entries "${entries}")
    # Each entry dated by the source date, as CPack may have kept a later time.
    string(REGEX REPLACE " time=[0-9.]+" " time=$ENV{SOURCE_DATE_EPOCH}.0" entries "${entries}")
    file(WRITE "${tree}.mtree" "#mtree\n/set uid=0 gid=0 uname=root gname=root\n${entries}")
    if(package MATCHES "\\.zip$")
        set(format --format zip)
    else()
        set(format --format ustar -z --options gzip:!timestamp)
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${QDV_BSDTAR}" ${format} -cf
                            "${package}" "@${tree}.mtree"
                    WORKING_DIRECTORY "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}" "${tree}.mtree")
endforeach()
