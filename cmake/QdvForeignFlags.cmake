# Read by the toolchain files. The flags in the environment (a distribution's
# CFLAGS, CXXFLAGS, CPPFLAGS and LDFLAGS) are the caller's for this machine's
# compiler, which a compiler for another processor, system or C library may
# not take: a cross build gets its toolchain's flags and its preset's only.
foreach(variable CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS)
    unset(ENV{${variable}})
endforeach()
