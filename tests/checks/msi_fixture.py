"""An MSI for the checks' self-tests: one that installs bin/qdv.exe, as
wixl builds it."""

import subprocess
import tempfile
from pathlib import Path
from xml.sax.saxutils import escape


def msi_bytes(work, program, embed_cabinet=True, manufacturer="m", version="1.0.0"):
    """The bytes of an MSI of <manufacturer> and <version> that installs
    <program> as bin/qdv.exe, its cabinet inside it unless embed_cabinet is
    false."""
    folder = Path(tempfile.mkdtemp(dir=work))
    (folder / "qdv.exe").write_bytes(program)
    quoted = escape(manufacturer, {'"': "&quot;"})
    (folder / "qdv.wxs").write_text(
        '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Product Id="*" Name="qdv" '
        f'Language="1033" Version="{version}" Manufacturer="' + quoted + '" '
        'UpgradeCode="{68A3A34E-0385-4A09-A32E-CF7CF66626C1}"><Package Compressed="yes" InstallScope="perMachine"/><Media Id="1" '
        f'Cabinet="a.cab" EmbedCab="{"yes" if embed_cabinet else "no"}"/>'
        '<Directory Id="TARGETDIR" Name="SourceDir"><Directory '
        'Id="ProgramFiles64Folder"><Directory Id="D" Name="qdv"><Directory Id="B" Name="bin">'
        '<Component Id="C" Guid="{0C7CF2B5-3B47-4B2B-8E3E-7D3B9C0D0A11}" Win64="yes"><File '
        'Id="qdv.exe" Name="qdv.exe" Source="qdv.exe"/></Component></Directory></Directory></Directory>'
        '</Directory><Feature Id="F" Level="1"><ComponentRef Id="C"/></Feature></Product></Wix>',
        encoding="utf-8")
    subprocess.run(["wixl", "--arch", "x64", "-o", "qdv.msi", "qdv.wxs"], cwd=folder, check=True,
                   capture_output=True)
    return (folder / "qdv.msi").read_bytes()
