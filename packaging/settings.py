"""python3 -B settings.py publisher --table settings.json --out DIR NAME...
python3 -B settings.py text --most N NAME...

publisher: checks each setting of the table (packaging/settings.json) by its
form's grammar and by every rule of its readers, and stops at the first
that fails, naming it and saying what it must be. Then writes into DIR, each
file only where it changed (what depends on it is not made again):

- publisher.json: the "publisher" of the build's manifest, qdv-build.json:
  the settings the packages' builds are given, and the contact's name and
  address apart;
- publisher-settings.cmake: a cmake -C script setting those, for the builds
  of other presets;
- publisher-forms.cmake: QDV_<FORM>_<setting>, each setting written as each
  of its readers that CMake fills in (roff, Markdown, rpm, resource script)
  wants it.

text: checks that each value is text that every format here can carry on
one line, of at most N characters (paths of keys and release folders).

Each NAME's value is the environment's QDV_SETTING_<NAME>, where a ; or a
line end stays as it is, and whose bytes Python keeps (surrogateescape), so
that bytes that are not UTF-8 are refused naming them.
"""

import json
import os
import pathlib
import re
import sys

ATOM = r"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+"
LABEL = r"[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
HOST = rf"{LABEL}(?:\.{LABEL})*(?::[0-9]+)?"
# A plain dot-atom address, which every format carries without quoting rules of its own.
EMAIL = rf"{ATOM}(?:\.{ATOM})*@{LABEL}(?:\.{LABEL})+"
# One line without the angle brackets that delimit an address, so that
# ExternalProject's <SOURCE_DIR> and generator expressions never reach one.
NAME = r"[^<> ](?:[^<>]*[^<> ])?"
URL_PUNCTUATION = "._~!$&'()*+,;=:@/%-"

# What each form must be, as a function of the characters the value's
# readers refuse.
FORMS = {
    "contact": lambda banned: rf"{NAME} <{EMAIL}>",
    "email": lambda banned: EMAIL,
    "name": lambda banned: NAME,
    "https-url": lambda banned: (
        rf"https://{HOST}(?:/{url_chars(banned)}*)?(?:\?(?:{url_chars(banned)}|\?)*)?"
        rf"(?:#(?:{url_chars(banned)}|[?#])*)?"),
    # A folder: file names or apt/ and rpm/ are appended to it.
    "https-folder": lambda banned: rf"https://{HOST}/(?:{url_chars(banned)}*/)?",
    # winget's pattern: parts without spaces or \/:*?"<>|, joined by dots;
    # their number and lengths are the winget-id reader's.
    "winget-id": lambda banned: r'[^. \\/:*?"<>|]+(?:\.[^. \\/:*?"<>|]+)+',
    "fingerprint": lambda banned: r"[0-9A-Fa-f]{40}",
    "count": lambda banned: r"[1-9][0-9]{0,2}",
}
URL_FORMS = ("https-url", "https-folder")

# winget's \s: every Unicode space, not only U+0020.
UNICODE_SPACES = {0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x202F, 0x205F, 0x3000}


def winget_id(value):
    encoded = value.encode("utf-8")
    parts = encoded.split(b".")
    return (len(encoded) <= 128 and len(parts) <= 8 and all(len(part) <= 32 for part in parts)
            and not any(ord(char) in UNICODE_SPACES for char in value))


# Each reader's own rules beyond the form: characters it refuses, and a test.
READER_RULES = {
    "manifest-url": ("'$", None),
    "repository-files": ("'", None),
    "dnf-repo": ("$,", None),
    "cmake-list": (";", None),
    "apt-conf": ('"', None),
    "winget-publisher": ("", lambda value: len(value) >= 2),
    "winget-id": ("", winget_id),
}


def url_chars(banned):
    """What a URL holds as it is, but for the characters its readers refuse."""
    allowed = "".join(char for char in URL_PUNCTUATION if char not in banned)
    return "[A-Za-z0-9" + re.escape(allowed) + "]"


class Refused(Exception):
    pass


def text(setting, value, most):
    """value as str, if it is UTF-8 text that every format here carries on
    one line: no C0 or C1 control or DEL, which would end or rewrite a line or
    field, nor U+2028, U+2029 (line ends to some readers) or U+FEFF (a byte
    order mark that some readers drop)."""
    raw = os.fsencode(value)
    try:
        decoded = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        sequence = " ".join(f"{byte:02X}" for byte in raw[error.start:error.end])
        raise Refused(f"{setting} must be UTF-8 text: the bytes {sequence} at byte "
                      f"{error.start} are not UTF-8") from None
    for index, char in enumerate(decoded):
        point = ord(char)
        if point < 32 or 127 <= point < 160 or point in (0x2028, 0x2029, 0xFEFF):
            offset = len(decoded[:index].encode("utf-8"))
            raise Refused(f"{setting} must be text without control characters, line or "
                          f"paragraph separators or byte order marks: U+{point:04X} at byte "
                          f"{offset} is one")
    if len(decoded) > most:
        raise Refused(f"{setting} must be at most {most} characters long, not {len(decoded)}")
    return decoded


def check_setting(setting, declared, value, most):
    """value, checked by its form and every reader's rule; a list's items each."""
    if declared.get("list"):
        for item in value.split(";") if value else []:
            check_setting(setting, {**declared, "list": False}, item, most)
        return value
    value = text(setting, value, most)
    rules = [READER_RULES[reader] for reader in declared["readers"] if reader in READER_RULES]
    banned = "".join(chars for chars, _ in rules)
    valid = (re.fullmatch(FORMS[declared["form"]](banned), value) is not None
             and not any(char in value for char in banned)
             and all(test(value) for _, test in rules if test))
    # A % must start an escape: %25 for itself.
    if declared["form"] in URL_FORMS and "%" in re.sub("%[0-9A-Fa-f]{2}", "", value):
        valid = False
    if not valid:
        raise Refused(f"{setting} must be {declared['rule']}, not '{value}'")
    return value


def roff(value):
    """Backslashes are roff's escapes, a leading . or ' makes a request, - is
    a hyphen unless escaped, and " ends a macro argument. Other than ASCII is
    written as \\[uXXXX], which every groff reads, with or without preconv."""
    value = value.replace("\\", "\\e").replace("-", "\\-").replace('"', "\\(dq")
    if value[:1] in (".", "'"):
        value = "\\&" + value
    return "".join(char if ord(char) < 128 else f"\\[u{ord(char):04X}]" for char in value)


def markdown(value):
    """A code span, whose text Markdown takes as it is."""
    fence = "`"
    while fence in value:
        fence += "`"
    return f"{fence} {value} {fence}"


def resource_script(value):
    """A string of a resource script: "" is a quote and \\\\ a backslash."""
    return value.replace("\\", "\\\\").replace('"', '""')


# The forms of the readers that CMake fills into documents and packages.
CMAKE_FORMS = {
    "man-page": ("ROFF", roff),
    "readme": ("MARKDOWN", markdown),
    "version-resource": ("RC", resource_script),
    "rpm-recipe": ("RPM", lambda value: value.replace("%", "%%")),
}


def cmake_bracket(value):
    """value as a CMake bracket argument, taken as it is also where no policy
    is set (cpack, cmake -C), where @NAME@ in a quoted one would be replaced."""
    equals = ""
    while f"]{equals}]" in value or value.endswith("]" + equals):
        equals += "="
    return f"[{equals}[{value}]{equals}]"


def write_if_changed(path, content):
    if not path.exists() or path.read_text(encoding="utf-8") != content:
        path.write_text(content, encoding="utf-8")


def values_of(names):
    return {name: os.environ.get(f"QDV_SETTING_{name}", "") for name in names}


def publisher(table_file, out, arguments):
    table = json.loads(pathlib.Path(table_file).read_text(encoding="utf-8"))
    values = values_of(arguments)
    checked = {}
    for setting, declared in table["settings"].items():
        value = values.get(setting, declared["default"])
        checked[setting] = check_setting(setting, declared, value, table["most_characters"])
    passed = {setting: checked[setting] for setting, declared in table["settings"].items()
              if declared["packages"]}
    name, _, email = passed["QDV_PACKAGE_CONTACT"].rpartition(" <")
    manifest = {**passed, "QDV_CONTACT_NAME": name, "QDV_CONTACT_EMAIL": email[:-1]}
    cache = ["cmake_policy(VERSION 3.25)"]  # cmake -C sets none
    cache += [f'set({setting} {cmake_bracket(value)} CACHE STRING "" FORCE)'
              for setting, value in passed.items()]
    forms = []
    for setting, declared in table["settings"].items():
        for reader in declared["readers"]:
            if reader in CMAKE_FORMS:
                prefix, form = CMAKE_FORMS[reader]
                forms.append(f"set(QDV_{prefix}_{setting} {cmake_bracket(form(checked[setting]))})")
    out = pathlib.Path(out)
    write_if_changed(out / "publisher.json",
                     json.dumps(manifest, ensure_ascii=False, indent=2) + "\n")
    write_if_changed(out / "publisher-settings.cmake", "\n".join(cache) + "\n")
    write_if_changed(out / "publisher-forms.cmake", "\n".join(forms) + "\n")


def main(argv):
    try:
        if argv[:1] == ["publisher"] and argv[1:2] == ["--table"] and argv[3:4] == ["--out"]:
            publisher(argv[2], argv[4], argv[5:])
        elif argv[:1] == ["text"] and argv[1:2] == ["--most"]:
            for setting, value in values_of(argv[3:]).items():
                text(setting, value, int(argv[2]))
        else:
            sys.exit(__doc__)
    except Refused as refusal:
        sys.exit(str(refusal))


if __name__ == "__main__":
    main(sys.argv[1:])
