"""Signs every release of a catalogue as the vendor would: a release
manifest for each, made with the offline package key by autoupdate-package
and written beside the packages, named in the catalogue under "manifest".

usage: sign-catalogue.py PACKAGER CATALOGUE PACKAGES KEY SEQUENCE EXPIRES [--host URL]...
SEQUENCE is the first sequence number; each release takes the next.
"""
import json
import subprocess
import sys


def lists(release):
    offers = dict(release.get("packages", {}))
    if release.get("default"):
        offers["default"] = release["default"]
    return offers, release.get("deltas", {})


def sign(packager, release, version, packages, key, sequence, expires, extra):
    offers, deltas = lists(release)
    name = f"release_{version}_{sequence}.manifest"
    command = [packager, "--release-manifest", f"{packages}/{name}", "--packages", packages,
               "--version", version, "--sequence", str(sequence), "--expires", expires,
               "--sign-key", key] + extra
    for installed, files in offers.items():
        command += ["--offer", f"{installed}={','.join(files)}"]
    for installed, files in deltas.items():
        command += ["--deltas", f"{installed}={','.join(files)}"]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    release["manifest"] = name


def main():
    packager, path, packages, key, sequence, expires = sys.argv[1:7]
    extra = sys.argv[7:]
    sequence = int(sequence)
    with open(path) as file:
        catalogue = json.load(file)
    releases = catalogue.get("releases")
    if releases is None:
        sign(packager, catalogue, catalogue["latest_version"], packages, key, sequence, expires,
             extra)
    else:
        # Oldest first, so that the newest release has the highest sequence.
        for offset, release in enumerate(reversed(releases)):
            sign(packager, release, release["version"], packages, key, sequence + offset, expires,
                 extra)
    with open(path, "w") as file:
        json.dump(catalogue, file, indent=1)


main()
