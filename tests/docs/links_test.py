#!/usr/bin/env python3
"""Every relative link of README.md, ARCHITECTURE.md and docs/*.md leads to a file of the
repository, and a link to a heading (page.md#heading) to a heading that page has.
Usage: links_test.py REPOSITORY_ROOT
"""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor a heading gets: lower case, spaces to dashes, punctuation dropped."""
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    return {slug(line.lstrip("#")) for line in page.read_text().splitlines() if line.startswith("#")}


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    pages = [root / "README.md", root / "ARCHITECTURE.md"] + sorted((root / "docs").glob("*.md"))
    errors, count = [], 0
    for page in pages:
        in_code = False
        for number, line in enumerate(page.read_text().splitlines(), 1):
            if line.startswith("```"):
                in_code = not in_code
            if in_code:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue  # an address on the web
                count += 1
                path, _, anchor = target.partition("#")
                file = (page.parent / path).resolve() if path else page
                where = f"{page.relative_to(root)}:{number}"
                if not file.exists():
                    errors.append(f"{where}: {target} leads to no file")
                elif anchor and file.suffix == ".md" and anchor not in anchors(file):
                    errors.append(f"{where}: {target} names no heading of {file.relative_to(root)}")
    for error in errors:
        print(error)
    print(f"{count} links, {len(errors)} broken")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
