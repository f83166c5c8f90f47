#!/usr/bin/env python3
"""The man pages list every option the tools take, and no other: the options
of each entry in a man page against those of each entry in the tool's --help
(and in each subcommand's --help, under that subcommand's heading).

Usage: man_pages_test.py MAN_DIR TOOL...
"""
import os
import re
import sys

# The tools' help is read as the page generator reads it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "man"))
from make_man_page import help_text, subcommands  # noqa: E402

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)")


def help_entries(text):
    """Option names from the entry column of a CLI11 help (lines that start
    with two spaces and a dash)."""
    names = set()
    for line in text.splitlines():
        match = re.match(r"^  (-\S*)", line)
        if match:
            names.update(OPTION.findall(match.group(1)))
    return names


def man_entries(page, tool_name):
    """Option names of the man page's tagged paragraphs, by the subcommand
    heading they stand under ("" before any)."""
    entries, section, tag_next = {"": set()}, "", False
    for line in page.splitlines():
        line = line.replace("\\-", "-")
        heading = re.match(r'^\.SS "%s (\S+)"' % re.escape(tool_name), line)
        if heading:
            section = heading.group(1)
            entries[section] = set()
        elif line.startswith(".TP"):
            tag_next = True
        elif tag_next:
            tag_next = False
            tag = re.sub(r"\\f[BIRP]|\\/|\\,", "", line)
            if tag.startswith("-"):
                entries[section].update(OPTION.findall(tag.split()[0]))
    return entries


def main():
    man_dir, tools = sys.argv[1], sys.argv[2:]
    failures = []
    for tool in tools:
        name = os.path.basename(tool)
        page = open(os.path.join(man_dir, name + ".1")).read()
        documented = man_entries(page, name)
        main_help = help_text(tool)
        expected = {"": help_entries(main_help)}
        for command in subcommands(main_help):
            expected[command] = help_entries(help_text(tool, command))
        for section in sorted(set(expected) | set(documented)):
            where = name + (" " + section if section else "")
            have, want = documented.get(section, set()), expected.get(section, set())
            for option in sorted(want - have):
                failures.append("%s: %s is in --help but not in %s.1" % (where, option, name))
            for option in sorted(have - want):
                failures.append("%s: %s.1 documents %s, which --help does not list"
                                % (where, name, option))
        count = sum(len(v) for v in expected.values())
        print("%s.1: %d options in %d sections" % (name, count, len(expected)))
        if count < 3:
            failures.append("%s: too few options found in --help; the parser is off" % name)
    for failure in failures:
        print("FAILED: " + failure)
    sys.exit(1 if failures else 0)


main()
