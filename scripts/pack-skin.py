#!/usr/bin/env python3
"""Packs the skin files into the package embedded in autoupdate.exe: a ZIP
archive without folders, every entry deflated.

  scripts/pack-skin.py OUTPUT.zip FILE...
"""
import os
import sys
import zipfile


def main():
    output, files = sys.argv[1], sorted(sys.argv[2:], key=os.path.basename)
    with zipfile.ZipFile(output + ".tmp", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as package:
        for path in files:
            info = zipfile.ZipInfo(os.path.basename(path), date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                package.writestr(info, source.read())
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
