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
"""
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


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")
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
