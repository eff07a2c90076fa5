"""in-toto metadata signed by OpenPGP keys through gpg itself, for the
release's chain (write_intoto.py) and the apt repository's layout and the
rebuilders' links (intoto_apt.py).

gpg is run directly rather than through securesystemslib, which passes the
keyring folder on a command line it splits at spaces and cannot date a
signature; dated by --faked-system-time, the same key signs the same
metadata with the same bytes. securesystemslib's own parser turns gpg's
signature into in-toto's form.
"""

import subprocess
import time

from in_toto.models.metadata import Metablock
from securesystemslib.gpg.common import get_pubkey_bundle, parse_signature_packet


def gpg_output(gpg, words, data=None):
    result = subprocess.run([gpg, "--batch", "--no-tty", *words], input=data,
                            capture_output=True, check=False)
    if result.returncode != 0:
        said = result.stderr.decode(errors="replace").strip().splitlines()
        raise ValueError(f"gpg {' '.join(words)} failed ({result.returncode}): "
                         f"{said[-1] if said else 'no message'}")
    return result.stdout


def public_key(gpg, fingerprint):
    """The key of fingerprint in GNUPGHOME's keyring, as in-toto's layouts hold keys."""
    data = gpg_output(gpg, ["--export", "--", f"{fingerprint}!"])
    if not data:
        raise ValueError(f"the keyring of GNUPGHOME has no key {fingerprint}")
    return get_pubkey_bundle(data, fingerprint.lower())


def signed(metadata, gpg, key, when=None, home=None):
    """metadata (a Layout or Link) in a Metablock signed by key over its
    canonical JSON, dated when (seconds since 1970) or now, with the keyring
    home or GNUPGHOME's."""
    words = ["--local-user", key, "--detach-sign", "--digest-algo", "SHA256"]
    if home is not None:
        words[:0] = ["--homedir", str(home)]
    if when is not None:
        words.insert(0, f"--faked-system-time={time.strftime('%Y%m%dT%H%M%S', time.gmtime(when))}!")
    signature = parse_signature_packet(gpg_output(gpg, words, metadata.signable_bytes))
    signature.pop("short_keyid", None)
    return Metablock(signed=metadata, signatures=[signature])
