# Every step reads text that tools write (readelf's headers, msiinfo's
# tables, gpg's and rpm's answers) and cases or sorts names; under the
# caller's locale that text may be translated (Turkish readelf says "Tip:"
# for "Type:") and case rules differ (Turkish upper-cases i to İ). Each step
# runs itself and its tools under C.UTF-8 instead: untranslated, ASCII case
# rules, and UTF-8 paths and names left as they are. LANGUAGE would still
# choose a translation.
# Included first by the configure, which then gives the build's own steps
# (custom commands, and the builds of other presets) the same locale, and by
# cpack's project settings; the tests get it from cmake/QdvChecks.cmake.
set(ENV{LC_ALL} C.UTF-8)
unset(ENV{LANGUAGE})
if(CMAKE_GENERATOR MATCHES "Ninja|Makefiles")
    set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
                                 "\"${CMAKE_COMMAND}\" -E env LC_ALL=C.UTF-8 --unset=LANGUAGE")
endif()
