"""Shows installer_identity.py packages that change what no version of qdv
may change, and sets of packages whose ProductCode or PackageCode break
their rules, each of which it must name."""

import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installer_identity as identity  # noqa: E402
from common import CheckFailed  # noqa: E402

# msiinfo suminfo of the first release's MSI.
SUMINFO = """\
Title: Installation Database
Subject: qdv 1.0.0
Template: x64;1033
Revision number (UUID): {83710A59-F8D4-5E45-92F9-E19581C430FD}
Version: 500 (1f4)
Source: 2 (2)
Security: 2 (2)
"""
GOOD = {
    "properties": {"ALLUSERS": "1", "Manufacturer": "The qdv developers",
                   "ProductLanguage": "1033",
                   "ProductCode": "{C1610672-24EF-5CF4-B7D9-AB942213183F}",
                   "ProductName": "qdv", "ProductVersion": "1.0.0",
                   "UpgradeCode": "{68A3A34E-0385-4A09-A32E-CF7CF66626C1}",
                   "ARPCONTACT": "c", "ARPHELPLINK": "mailto:b", "ARPURLINFOABOUT": "https://h/"},
    "summary": identity.summary(SUMINFO),
    "package_code": "{83710A59-F8D4-5E45-92F9-E19581C430FD}",
    "components": {"Program": ("{74C6158A-F590-5E13-AE29-C75FC49585D4}", "BINDIR", "qdv.exe"),
                   "Documents": ("{7776489E-25CA-531E-AE06-0692F27F7D68}", "INSTALLDIR",
                                 "README.txt")},
    "directories": {"BINDIR": ("INSTALLDIR", "bin"), "INSTALLDIR": ("ProgramFiles64Folder", "qdv"),
                    "TARGETDIR": ("", "SourceDir")},
    "upgrade_codes": {"{68A3A34E-0385-4A09-A32E-CF7CF66626C1}"},
}


def changed(path, value):
    """GOOD with the field at path (keys, outermost first) set to value, or
    taken out where value is None."""
    found = copy.deepcopy(GOOD)
    place = found
    for key in path[:-1]:
        place = place[key]
    if value is None:
        del place[path[-1]]
    else:
        place[path[-1]] = value
    return found


# (what changed, the package, what the failure names)
PIN_FAULTS = [
    ("a new UpgradeCode", changed(("properties", "UpgradeCode"),
                                  "{11111111-0385-4A09-A32E-CF7CF66626C1}"), "UpgradeCode"),
    ("installed for one user", changed(("properties", "ALLUSERS"), None), "ALLUSERS is None"),
    ("another language", changed(("properties", "ProductLanguage"), "1031"), "ProductLanguage"),
    ("another name", changed(("properties", "ProductName"), "QDV"), "ProductName is 'QDV'"),
    ("a 32-bit template", changed(("summary", "Template"), "Intel;1033"), "Template"),
    ("an older installer", changed(("summary", "Version"), "200"), "Version is '200'"),
    ("not compressed", changed(("summary", "Source"), "0"), "Source"),
    ("hidden from Installed apps", changed(("properties", "ARPSYSTEMCOMPONENT"), "1"),
     "ARPSYSTEMCOMPONENT"),
    ("no Modify button", changed(("properties", "ARPNOMODIFY"), "1"), "ARPNOMODIFY"),
    ("no help link", changed(("properties", "ARPHELPLINK"), None), "Installed apps properties"),
    ("a component's GUID moved", changed(("components", "Program"),
                                         ("{00000000-F590-5E13-AE29-C75FC49585D4}", "BINDIR",
                                          "qdv.exe")), "the components are"),
    ("another key file", changed(("components", "Documents"),
                                 ("{7776489E-25CA-531E-AE06-0692F27F7D68}", "INSTALLDIR",
                                  "LICENSE")), "key file"),
    ("another folder", changed(("directories", "INSTALLDIR"), ("ProgramFiles64Folder", "QDV")),
     "the folders are"),
    ("looks for another product",
     changed(("upgrade_codes",), {"{11111111-0000-0000-0000-000000000000}"}),
     "the Upgrade table"),
]


def package(product, package_code, version="1.0.0"):
    return {**changed(("properties", "ProductCode"), product), "package_code": package_code,
            "properties": {**GOOD["properties"], "ProductCode": product,
                           "ProductVersion": version}}


P1, P2 = "{C1610672-24EF-5CF4-B7D9-AB942213183F}", "{C1610672-24EF-5CF4-B7D9-AB9422131840}"
K1, K2, K3, K4 = ("{83710A59-F8D4-5E45-92F9-E19581C430F" + c + "}" for c in "DEAB")
GOOD_SET = {"first": package(P1, K1), "same": package(P1, K1), "changed": package(P1, K2),
            "higher": package(P2, K3, "1.0.1")}

CODE_FAULTS = [
    ("another ProductVersion", {"first": package(P1, K1, "1.0.1")}, "ProductVersion is '1.0.1'"),
    ("a random PackageCode", {"same": package(P1, K4)}, "made again of the same files"),
    ("a PackageCode of the version only", {"changed": package(P1, K1)},
     "with one file changed, the PackageCode is still"),
    ("a ProductCode of the files", {"changed": package(P2, K2)},
     "with one file changed, the ProductCode is"),
    ("a ProductCode kept by a new version", {"higher": package(P1, K3, "1.0.1")},
     "a higher version keeps the ProductCode"),
    ("a PackageCode kept by a new version", {"higher": package(P2, K1, "1.0.1")},
     "a higher version keeps the PackageCode"),
    ("a code in small letters", {"higher": package(P2.lower(), K3, "1.0.1")},
     "not a GUID in braces, in capitals"),
    ("no PackageCode", {"same": package(P1, "")}, "PackageCode '' is not a GUID"),
    ("the ProductCode for a PackageCode", {"higher": package(P2, P2, "1.0.1")}, "not three codes"),
]


class Pins(unittest.TestCase):
    def test_the_first_release_passes(self):
        identity.check_pins("qdv.msi", GOOD)
        self.assertEqual(GOOD["summary"]["Version"], "500")

    def test_each_change_is_named(self):
        for what, found, message in PIN_FAULTS:
            with self.subTest(what), self.assertRaisesRegex(CheckFailed, message):
                identity.check_pins("qdv.msi", found)


class Codes(unittest.TestCase):
    def test_codes_that_follow_the_rules_pass(self):
        identity.check_codes("1.0.0", GOOD_SET)

    def test_each_broken_rule_is_named(self):
        for what, replaced, message in CODE_FAULTS:
            with self.subTest(what), self.assertRaisesRegex(CheckFailed, message):
                identity.check_codes("1.0.0", {**GOOD_SET, **replaced})


if __name__ == "__main__":
    unittest.main()
