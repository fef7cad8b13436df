#!/usr/bin/env python3
"""Checks that the files carrying the version outside CMake name CMake's version: the newest
release of the AppStream metainfo and the newest entry of debian/changelog.

usage: check_release_files.py SOURCE_DIR VERSION
"""
import re
import sys
import xml.etree.ElementTree as ET

source, version = sys.argv[1], sys.argv[2]
failures = []
releases = ET.parse(f"{source}/dist/org.driftace.DriftAce.metainfo.xml").getroot().find("releases")
newest = releases[0].get("version") if releases is not None and len(releases) else None
if newest != version:
    failures.append(f"metainfo: newest release is {newest}, not {version}: add a <release> entry")
with open(f"{source}/debian/changelog") as f:
    match = re.match(r"driftace \(([^)]+)\)", f.readline())
if not match or match.group(1) != version:
    failures.append(f"debian/changelog: newest entry is {match and match.group(1)}, not {version}: add one (dch -v)")
for line in failures:
    print(line)
print("release files name version", version) if not failures else None
sys.exit(1 if failures else 0)
