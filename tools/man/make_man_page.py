#!/usr/bin/env python3
"""Writes a tool's man page with help2man from its --help, and from each
subcommand's --help for a tool that has them, so the page lists exactly the
options the tool takes.

Usage: make_man_page.py TOOL INCLUDE OUT SOURCE_DOCS INSTALLED_DOCS
INCLUDE is the page's hand-written part (help2man --include). The tool names
the documents of the tree it runs from; the page names the installed ones.
"""
import os
import re
import subprocess
import sys
import tempfile


def help_text(tool, *args):
    return subprocess.run([tool, *args, "--help"], check=True, capture_output=True,
                          text=True).stdout


def subcommands(text):
    """The subcommand names a CLI11 help lists under "Subcommands:"."""
    names, inside = [], False
    for line in text.splitlines():
        if line.startswith("Subcommands:"):
            inside = True
        elif inside and re.match(r"^  \S", line):
            names.append(line.split()[0])
        elif inside and line.strip() == "":
            break
    return names


def footer_start(text):
    """The first line after the subcommand list: where the footer that CLI11
    repeats in every subcommand's help begins."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("Subcommands:"))
    for line in lines[start + 1:]:
        if line.strip() and not line.startswith("  "):
            return line
    return None


def without_footer(text, first):
    lines = text.splitlines()
    if first in lines:
        lines = lines[:lines.index(first)]
    return "\n".join(lines)


def roff_text(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def roff_help(text):
    """A CLI11 help as roff: its headings as paragraphs, each entry as a
    tagged paragraph (the entry's names, then its description)."""
    out, entry = [], None
    for line in text.splitlines():
        if not line.strip():
            continue
        match = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
        if line.startswith("    ") and out:
            out.append(roff_text(line.strip()))
        elif match:
            out.append(".TP\n\\fB%s\\fR" % roff_text(match.group(1)))
            if match.group(2):
                out.append(roff_text(match.group(2)))
        else:
            out.append(".PP\n" + roff_text(line.strip()))
    return "\n".join(out)


def main():
    tool, include, out, source_docs, installed_docs = sys.argv[1:]
    name = os.path.basename(tool)
    sections = open(include).read()
    main_help = help_text(tool)
    commands = subcommands(main_help)
    if commands:
        footer = footer_start(main_help)
        parts = []
        for command in commands:
            usage = without_footer(help_text(tool, command), footer)
            parts.append('.SS "%s %s"\n%s' % (name, command, roff_help(usage)))
        sections += "\n[SUBCOMMANDS]\n" + "\n".join(parts) + "\n"
    with tempfile.NamedTemporaryFile("w", suffix=".h2m", delete=False) as extra:
        extra.write(sections)
    try:
        subprocess.run(["help2man", "--no-info", "--include=" + extra.name,
                        "--output=" + out, tool], check=True)
    finally:
        os.unlink(extra.name)
    page = open(out).read()
    # help2man writes the source path with its dashes escaped.
    page = page.replace(roff_text(source_docs), roff_text(installed_docs))
    page = page.replace(source_docs, installed_docs)
    open(out, "w").write(page)


if __name__ == "__main__":
    main()
