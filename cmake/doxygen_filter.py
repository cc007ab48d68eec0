#!/usr/bin/env python3
"""Doxygen's input filter for the public headers (make docs).

The headers describe their contracts in plain // comments: the block at
the top describes the file, a block right above a declaration describes
it (and, when more one-line declarations follow it without a blank line,
each of them), a block with a blank line under it heads a section and
describes nothing, and a comment after a declaration on its line describes
that declaration. This hands them to doxygen as /// comments (the first
block with \\file) and ///< comments; the line count stays the same, so
doxygen's line numbers are the header's.

A list that a header expands from a .inc file (a #define of the entry
macro, the #include of the list, its #undef, as dos.h makes DosServices
from dos_services.inc) is expanded here: each entry becomes the declaration
the macro makes, its comment block above it as a /** */ comment, all on the
#include line, the #define lines left blank.
"""
import os
import re
import sys

OWN_LINE = re.compile(r"^(\s*)//(?!/)(.*)$")
AFTER_CODE = re.compile(r"^(\s*[^\s}#].*[;,}])(\s*)//(?!/)\s?(.*)$")
ONE_LINE_DECLARATION = re.compile(r"^\s*[^\s/#}].*[;,]\s*$")


def first_sentence(block):
    text = " ".join(line.strip().lstrip("/").strip() for line in block).strip()
    m = re.match(r"(.+?[.:])(\s|$)", text)
    return m.group(1) if m else text


def balanced(line):
    return line.count("(") == line.count(")") and "{" not in line


def heads_section(lines, i):
    """Whether the comment block from line i on has a blank line under it."""
    while i < len(lines) and OWN_LINE.match(lines[i]):
        i += 1
    return i == len(lines) or not lines[i].strip()


DEFINE_START = re.compile(r"^\s*#\s*define\s+\w+\(")
DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)\(([^)]*)\)(.*)$")
INCLUDE_LIST = re.compile(r'^\s*#\s*include\s+"([^"]+\.inc)"')


def split_arguments(text):
    """The top-level comma-separated arguments of text, stripped."""
    args, depth, current = [], 0, ""
    for c in text:
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        if c == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += c
    args.append(current.strip())
    return args


def list_entries(path, macro):
    """(comment, arguments) of each entry of the list, in its order."""
    with open(path, encoding="utf-8") as f:
        text = f.read().split("\n")
    # The file's own comment block, up to the first blank line, is skipped.
    i = 0
    while i < len(text) and text[i].strip():
        i += 1
    entries, block = [], []
    while i < len(text):
        line = text[i]
        own = OWN_LINE.match(line)
        if own:
            block.append(own.group(2).strip())
        elif not line.strip():
            block = []  # a section's heading
        elif line.lstrip().startswith(macro + "("):
            call = line.strip()
            while call.count("(") != call.count(")"):
                i += 1
                call += " " + text[i].strip()
            inner = call[len(macro) + 1:call.rindex(")")]
            entries.append((" ".join(block), split_arguments(inner)))
            block = []
        i += 1
    return entries


def find_list(header, included):
    """The path of the list a header includes by its name below src/."""
    folder = os.path.dirname(os.path.abspath(header))
    while True:
        candidate = os.path.join(folder, included)
        if os.path.exists(candidate):
            return candidate
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def expand_lists(header, lines):
    """lines with each list expansion replaced as the module text says."""
    out = list(lines)
    i = 0
    while i < len(out):
        if not DEFINE_START.match(out[i]):
            i += 1
            continue
        start, joined = i, out[i].rstrip()
        while joined.endswith("\\") and i + 1 < len(out):
            i += 1
            joined = joined[:-1] + " " + out[i].strip()
        define = DEFINE.match(joined)
        if not define or i + 1 >= len(out):
            i += 1
            continue
        body = define.group(3)
        included = INCLUDE_LIST.match(out[i + 1])
        path = included and find_list(header, included.group(1))
        if not path:
            i += 1
            continue
        macro = define.group(1)
        params = [p.strip() for p in define.group(2).split(",")]
        made = []
        for comment, args in list_entries(path, macro):
            text = body
            for name, value in zip(params, args):
                text = re.sub(r"\b%s\b" % re.escape(name), value, text)
            text = " ".join(text.split())
            made.append(("/** %s */ " % comment if comment else "") + text)
        for k in range(start, i + 1):
            out[k] = ""
        out[i + 1] = " ".join(made)
        i += 2
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = expand_lists(sys.argv[1], f.read().split("\n"))
    out = []
    top = True       # still in the comment block that opens the file
    section = False  # in a block that heads a section
    block = []       # the comment block right above, as given
    run = 0          # declarations since that block
    for i, line in enumerate(lines):
        own = OWN_LINE.match(line)
        if own:
            if not top and not (block and not run) and not section:
                section = heads_section(lines, i)
            if section:
                out.append(line)
                continue
            if run:
                block = []
            block.append(line)
            run = 0
            out.append(own.group(1) + "///" + own.group(2))
            continue
        section = False
        if top and out:
            out[-1] += " \\file"
        top = False
        after = AFTER_CODE.match(line)
        if after and '"' not in after.group(1) and not after.group(3).startswith("NOLINT"):
            out.append(after.group(1) + after.group(2) + "///< " + after.group(3))
            run += 1
            continue
        if block and ONE_LINE_DECLARATION.match(line) and balanced(line):
            # The block above speaks for every declaration of its run; a
            # line declaring several names gets it for all of them.
            several = "," in re.sub(r"\([^)]*\)|<[^>]*>", "", line.rstrip().rstrip(";,"))
            if run or several:
                line = line.rstrip() + "  ///< " + first_sentence(block)
            run += 1
        else:
            block, run = [], 0
        out.append(line)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
