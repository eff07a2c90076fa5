"""gnupg_home.py make|end <keyring folder>

A keyring folder that works wherever it is. Without /run/user/<uid> (root,
containers, many CI runners) gpg-agent puts its sockets into the keyring's
folder, and a Unix socket's path holds at most 107 bytes, so a keyring deep in
a build tree could start no agent. make writes a redirect file in place of
each socket, which gpg-agent and its clients both follow, to a fresh private
folder under the temporary directory; end stops the keyring's agent and
removes that folder.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SOCKETS = ("S.gpg-agent", "S.gpg-agent.extra", "S.gpg-agent.browser", "S.gpg-agent.ssh",
           "S.scdaemon", "S.dirmngr")
PREFIX = "qdv-gpg."
SOCKET_PATH_MAX = 107


def socket_parent():
    """The temporary directory, or /tmp where TMPDIR is too long for a socket."""
    longest = len(PREFIX) + 8 + 1 + max(map(len, SOCKETS))
    for folder in (tempfile.gettempdir(), "/tmp"):
        if len(folder) + 1 + longest <= SOCKET_PATH_MAX:
            return folder
    raise RuntimeError("no temporary directory is short enough for gpg-agent's sockets")


def make(home):
    """Makes the keyring folder home (mode 0700) with its sockets redirected;
    returns the folder that will hold them."""
    home = pathlib.Path(home)
    home.mkdir(mode=0o700, parents=True, exist_ok=True)
    home.chmod(0o700)
    end(home)
    sockets = pathlib.Path(tempfile.mkdtemp(prefix=PREFIX, dir=socket_parent()))
    for name in SOCKETS:
        (home / name).write_text(f"%Assuan%\nsocket={sockets}/{name}\n")
    return sockets


def socket_folder(home):
    """The folder that make sent home's sockets to, or None."""
    try:
        lines = (pathlib.Path(home) / SOCKETS[0]).read_text().splitlines()
    except (OSError, UnicodeDecodeError):
        return None
    if len(lines) != 2 or lines[0] != "%Assuan%" or not lines[1].startswith("socket="):
        return None
    folder = pathlib.Path(lines[1].removeprefix("socket=")).parent
    # Only a folder that make itself would have made.
    if not folder.name.startswith(PREFIX) or str(folder.parent) not in (tempfile.gettempdir(),
                                                                         "/tmp"):
        return None
    return folder


def end(home, gpgconf="gpgconf"):
    """Stops home's agent, if one runs, and removes its socket folder."""
    home = pathlib.Path(home)
    if not home.is_dir():
        return
    subprocess.run([gpgconf, "--kill", "gpg-agent"], env=dict(os.environ, GNUPGHOME=str(home)),
                   stdin=subprocess.DEVNULL, capture_output=True, check=False)
    folder = socket_folder(home)
    if folder is not None and folder.is_dir() and not folder.is_symlink():
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("make", "end"):
        sys.exit(__doc__)
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        end(sys.argv[2], *sys.argv[3:])
