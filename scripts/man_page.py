#!/usr/bin/env python3
"""Makes a manual page from its template and the program's own --help, so an option is described
once, in the program. The options are the help's indented lines ("  --name ARG   text", with
deeper-indented lines continuing the text); the template's @OPTIONS@ becomes one .TP entry per
option and @PROJECT_VERSION@ the version.

  man_page.py --program BIN --template PAGE.in --version V --out PAGE   write the page
  man_page.py --program BIN --check PAGE                                 fail unless PAGE's
      OPTIONS say what BIN --help says, option for option and word for word
"""
import argparse
import re
import subprocess
import sys

OPTION = re.compile(r"^  (-\S.*?)(?: {2,}(\S.*))?$")
CONTINUED = re.compile(r"^ {4,}(\S.*)$")


def help_text(program):
    result = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30,
                            env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent"})
    if result.returncode != 0:
        sys.exit(f"{program} --help exited with {result.returncode}: {result.stderr.strip()}")
    return result.stdout


def options(text):
    """[(option column, description)] in the order --help prints them."""
    found = []
    for line in text.splitlines():
        match = OPTION.match(line)
        if match:
            found.append([match.group(1).strip(), match.group(2) or ""])
            continue
        match = CONTINUED.match(line)
        if match and found:
            found[-1][1] = (found[-1][1] + " " + match.group(1)).strip()
            continue
        if found and not line.strip():
            break  # the options end at the first blank line after them
    if not found:
        sys.exit("no options found in the help text")
    return [tuple(entry) for entry in found]


def roff_escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return text


def roff_options(entries):
    lines = []
    for column, description in entries:
        words = []
        for word in column.split(" "):
            comma = word.endswith(",")
            word = word.rstrip(",")
            font = "B" if word.startswith("-") else "I"
            words.append(f"\\f{font}{roff_escape(word)}\\fR" + ("," if comma else ""))
        text = roff_escape(description)
        if text[:1] in (".", "'"):
            text = "\\&" + text
        lines += [".TP", " ".join(words), text]
    return "\n".join(lines)


def unroff(text):
    """The plain text of one roff line as the generator writes it."""
    text = re.sub(r"\\f[BIR]", "", text)
    return text.replace("\\&", "").replace("\\-", "-").replace("\\e", "\\")


def page_options(page):
    lines = page.splitlines()
    try:
        start = lines.index(".SH OPTIONS") + 1
    except ValueError:
        sys.exit("the page has no OPTIONS section")
    entries, i = [], start
    while i < len(lines) and not lines[i].startswith(".SH"):
        if lines[i] == ".TP" and i + 2 < len(lines):
            entries.append((unroff(lines[i + 1]), unroff(lines[i + 2])))
            i += 3
        else:
            i += 1
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--template")
    parser.add_argument("--version")
    parser.add_argument("--out")
    parser.add_argument("--check")
    args = parser.parse_args()
    entries = options(help_text(args.program))
    if args.check:
        with open(args.check, encoding="utf-8") as page:
            shown = page_options(page.read())
        if shown != entries:
            for want, got in zip(entries + [None] * len(shown), shown + [None] * len(entries)):
                if want != got:
                    print(f"--help: {want}\npage:   {got}")
            print(f"{args.check} does not match {args.program} --help")
            return 1
        print(f"{args.check}: {len(entries)} options, as --help says")
        return 0
    with open(args.template, encoding="utf-8") as template:
        page = template.read()
    if "@OPTIONS@" not in page:
        sys.exit(f"{args.template} has no @OPTIONS@")
    page = page.replace("@OPTIONS@", roff_options(entries)).replace("@PROJECT_VERSION@", args.version)
    with open(args.out, "w", encoding="utf-8") as out:
        out.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
