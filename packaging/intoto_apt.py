"""The in-toto metadata that apt-transport-in-toto checks a qdv .deb against:
the publisher's layout, which names the rebuilders' keys, and a rebuilder's
link, which names what it built. Written with the models of in-toto's
library (Debian: in-toto) and signed by gpg with OpenPGP keys (in-toto 1.3
reads no DSSE).

The layout has one step, rebuild: a link signed by threshold of the
rebuilders' keys whose materials are the source archive alone and whose
products are the packages it made. Its one inspection runs /usr/bin/true,
which only records the folder apt verifies in (the .deb it downloaded), so
that the .deb must be one of the rebuild's products: the method runs every
inspection as root on the user's machine, so nothing else is run.

Signatures are made by intoto_gpg.py, the layout's dated so that it is the
same bytes every time.
"""

import hashlib
import time

from in_toto.models.layout import Inspection, Layout, Step
from in_toto.models.link import Link

STEP = "rebuild"
INSPECTION = "downloaded-is-rebuilt"
INSPECTION_COMMAND = ["/usr/bin/true"]
PACKAGES = "qdv_*.deb"
ARCHIVES = "qdv-*.tar.gz"
SOURCE = "qdv-*.tar.gz"
# A layout outlives the newest package by this long; the publisher's next
# repository, with a newer package, moves it on.
LIFETIME = 365 * 86400
# Where the README's lines put what apt reads.
LAYOUT_INSTALLED = "/etc/intoto/qdv.layout"
KEYS_INSTALLED = "/etc/intoto/qdv-keys"


def apt_layout(rebuilder_keys, threshold, date):
    """The layout of the rebuild step for the keys (in-toto key objects), which
    expires LIFETIME after date."""
    if not 1 <= threshold <= len(rebuilder_keys):
        raise ValueError(f"a threshold of {threshold} rebuilders, of {len(rebuilder_keys)}")
    rebuild = Step(name=STEP, pubkeys=[key["keyid"] for key in rebuilder_keys],
                   threshold=threshold, expected_command=[],
                   expected_materials=[["ALLOW", SOURCE], ["DISALLOW", "*"]],
                   expected_products=[["CREATE", PACKAGES], ["CREATE", ARCHIVES],
                                      ["DISALLOW", "*"]])
    downloaded = Inspection(name=INSPECTION, run=INSPECTION_COMMAND,
                            expected_materials=[["MATCH", PACKAGES, "WITH", "PRODUCTS", "FROM",
                                                 STEP], ["DISALLOW", "*"]],
                            expected_products=[["ALLOW", PACKAGES], ["DISALLOW", "*"]])
    return Layout(steps=[rebuild], inspect=[downloaded],
                  keys={key["keyid"]: key for key in rebuilder_keys},
                  expires=time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(date + LIFETIME)))


def apt_config(publisher, rebuilders):
    """apt's configuration of the intoto method for qdv's repository: every
    setting of Debian's /etc/apt/apt.conf.d/intoto replaced, NoFail off.
    The method reads each as a list item (APT::Intoto::<name>::=<value>)."""
    def items(values):
        return "".join(f' "{value}";' for value in values)
    return ("// qdv's repository, through apt-transport-in-toto: a .deb installs only when\n"
            "// the rebuilders' links name it.\n#clear APT::Intoto;\nAPT::Intoto {\n"
            f"  Rebuilders {{{items(rebuilders)} }};\n"
            f"  Layout {{{items([LAYOUT_INSTALLED])} }};\n"
            f"  Keyids {{{items([publisher])} }};\n"
            f"  GPGHomedir {{{items([KEYS_INSTALLED])} }};\n}};\n")


def digest(path):
    return {"sha256": hashlib.sha256(path.read_bytes()).hexdigest()}


def rebuild_link(archive, packages):
    """The rebuild step's link: the source archive as material, the packages as products."""
    return Link(name=STEP, materials={archive.name: digest(archive)},
                products={path.name: digest(path) for path in packages},
                command=[], byproducts={}, environment={})


def link_path(folder, version):
    """Where apt-transport-in-toto asks a rebuilder for qdv's link of version."""
    return folder / "sources" / "qdv" / version / "metadata"
