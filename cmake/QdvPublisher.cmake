# The settings of whoever publishes qdv, set once: every package and document
# that names a maintainer, a bug address, a home page or a supplier takes it
# from here. Each is declared in packaging/settings.json (default, form,
# readers), and they are outside input: packaging/settings.py checks each by
# its form and every reader's rules and writes it as each reader wants it.
#
# That takes python3, which the release factory (hardened builds, the
# checks, SBOMs, the release set, the repositories) has; a build without it,
# as a distribution's, takes only values that no reader quotes, and says so.
#
# QDV_PUBLISHER_SETTINGS lists those the packages' builds are given;
# QDV_PUBLISHER_PLACEHOLDERS those still at their placeholder;
# QDV_PUBLISHER_CACHE is a cmake -C script that sets them all, for the builds
# of other presets that pass them on; QDV_<FORM>_<setting> is a setting as a
# document's format wants it (ROFF, MARKDOWN, RC, RPM).
#
# QDV_BUILD_MANIFEST names the build's one hand-off file, qdv-build.json,
# which whatever runs after the configure (cpack's scripts, the writers, the
# checks) reads; qdv_build_manifest(<var>) gives what every build's holds:
# the version, the commit and source date, and these settings as "publisher".
include_guard(GLOBAL)
include(QdvQuote)
include(QdvSourceDate)

set(qdv_settings_table "${PROJECT_SOURCE_DIR}/packaging/settings.json")
set(qdv_settings_checker "${PROJECT_SOURCE_DIR}/packaging/settings.py")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qdv_settings_table}"
                                                                "${qdv_settings_checker}")
file(READ "${qdv_settings_table}" qdv_settings_json)
string(JSON qdv_settings_count LENGTH "${qdv_settings_json}" settings)
math(EXPR qdv_settings_last "${qdv_settings_count} - 1")
set(QDV_PUBLISHER_SETTINGS)
set(QDV_PUBLISHER_PLACEHOLDERS)
set(qdv_all_settings)
foreach(index RANGE ${qdv_settings_last})
    string(JSON setting MEMBER "${qdv_settings_json}" settings ${index})
    string(JSON default GET "${qdv_settings_json}" settings ${setting} default)
    string(JSON help GET "${qdv_settings_json}" settings ${setting} help)
    set(${setting} "${default}" CACHE STRING "${help}")
    set(qdv_default_${setting} "${default}")
    list(APPEND qdv_all_settings ${setting})
    string(JSON packages GET "${qdv_settings_json}" settings ${setting} packages)
    if(packages)
        list(APPEND QDV_PUBLISHER_SETTINGS ${setting})
        if("${${setting}}" STREQUAL "${default}")
            list(APPEND QDV_PUBLISHER_PLACEHOLDERS ${setting})
        endif()
    endif()
endforeach()

set(QDV_BUILD_MANIFEST "${PROJECT_BINARY_DIR}/qdv-build.json")
set(qdv_publisher_json "${PROJECT_BINARY_DIR}/publisher.json")
function(qdv_build_manifest var)
    set(manifest "{}")
    foreach(field IN ITEMS version=PROJECT_VERSION commit=QDV_SOURCE_COMMIT
                           source_date_epoch=QDV_SOURCE_DATE_EPOCH)
        string(REGEX MATCH "^([^=]+)=(.+)$" match "${field}")
        qdv_quote_json(value "${${CMAKE_MATCH_2}}")
        string(JSON manifest SET "${manifest}" "${CMAKE_MATCH_1}" "${value}")
    endforeach()
    file(READ "${qdv_publisher_json}" publisher)
    string(JSON manifest SET "${manifest}" publisher "${publisher}")
    set(${var} "${manifest}" PARENT_SCOPE)
endfunction()

# The checker reads the values from the environment, where a ; or a line end
# stays as it is (a command line made of a CMake list would split at ;).
function(qdv_run_settings_checker)
    foreach(setting IN LISTS qdv_checked_settings)
        set(ENV{QDV_SETTING_${setting}} "${${setting}}")
    endforeach()
    execute_process(COMMAND "${QDV_PYTHON3}" -B "${qdv_settings_checker}" ${ARGN}
                            ${qdv_checked_settings}
                    RESULT_VARIABLE result ERROR_VARIABLE refusal)
    foreach(setting IN LISTS qdv_checked_settings)
        unset(ENV{QDV_SETTING_${setting}})
    endforeach()
    if(NOT result EQUAL 0)
        string(STRIP "${refusal}" refusal)
        message(FATAL_ERROR "${refusal}")
    endif()
endfunction()

if(QDV_HARDENED OR QDV_RELEASE_CHECKS OR QDV_SBOM OR QDV_RELEASE_SET OR QDV_REPOSITORY)
    find_program(QDV_PYTHON3 python3 HINTS /usr/bin REQUIRED)
    set(qdv_checked_settings ${qdv_all_settings})
    qdv_run_settings_checker(publisher --table "${qdv_settings_table}"
                             --out "${PROJECT_BINARY_DIR}")
    set(QDV_PUBLISHER_CACHE "${PROJECT_BINARY_DIR}/publisher-settings.cmake")
    include("${PROJECT_BINARY_DIR}/publisher-forms.cmake")
    # qdv_check_text(<setting> <value> <most characters>): stops the configure
    # unless the value is text that every format here can carry on one line.
    function(qdv_check_text setting value most)
        set(${setting} "${value}")
        set(qdv_checked_settings ${setting})
        qdv_run_settings_checker(text --most ${most})
    endfunction()
    return()
endif()

# Without python3: values that every reader takes as they are (no \ " ` % $ ;
# [ ] or non-ASCII, no leading . or '), but for roff's hyphen, as common in
# host names as it is in a vendor's name.
set(publisher "{}")
foreach(setting IN LISTS qdv_all_settings)
    if(NOT "${${setting}}" MATCHES "^[-A-Za-z0-9 .,:/@+=_~()&!?#*<>']*$"
       OR "${${setting}}" MATCHES "^['.]")
        message(FATAL_ERROR "${setting} must be plain ASCII letters, digits, spaces and "
                            "-.,:/@+=_~()&!?#*<>' here, not '${${setting}}': any other value is "
                            "checked and quoted by packaging/settings.py, which the release "
                            "factory runs (-DQDV_HARDENED=ON, or a preset; it needs python3)")
    endif()
    foreach(form IN ITEMS RC RPM)
        set(QDV_${form}_${setting} "${${setting}}")
    endforeach()
    string(REPLACE "-" "\\-" QDV_ROFF_${setting} "${${setting}}")
    set(QDV_MARKDOWN_${setting} "` ${${setting}} `")
    if(setting IN_LIST QDV_PUBLISHER_SETTINGS)
        string(JSON publisher SET "${publisher}" ${setting} "\"${${setting}}\"")
    endif()
endforeach()
qdv_write_if_changed("${qdv_publisher_json}" "${publisher}\n")
# Only the release factory builds other presets.
set(QDV_PUBLISHER_CACHE "")
function(qdv_check_text setting value most)
    message(FATAL_ERROR "${setting} is checked by packaging/settings.py, which the release "
                        "factory runs (-DQDV_HARDENED=ON, or a preset; it needs python3)")
endfunction()
