# The settings of whoever publishes qdv, set once: every package and document
# that names a maintainer, a bug address or a home page takes it from here.
# QDV_PUBLISHER_SETTINGS lists them, for builds that pass them on.
include_guard(GLOBAL)

set(QDV_PACKAGE_CONTACT "The qdv developers <maintainers@qdv.invalid>"
    CACHE STRING "Maintainer named in the packages; set it to whoever publishes them")
set(QDV_BUG_REPORT "bugs@qdv.invalid"
    CACHE STRING "The e-mail address for bug reports, named in the man page and the packages")
set(QDV_HOMEPAGE "https://qdv.invalid/"
    CACHE STRING "The project's home page, named in the .deb and its copyright file")
set(QDV_VENDOR "The qdv developers")
set(QDV_PUBLISHER_SETTINGS QDV_PACKAGE_CONTACT QDV_BUG_REPORT QDV_HOMEPAGE)
