#!/usr/bin/env python3
"""Doxygen's input filter for the public headers (make docs).

The headers describe their contracts in plain // comments: the block at
the top describes the file, a block right above a declaration describes
it, and a comment after a declaration on its line describes that
declaration. This hands them to doxygen as /// comments (the first block
with \\file) and ///< comments;
the line count stays the same, so doxygen's line numbers are the header's.
"""
import re
import sys

OWN_LINE = re.compile(r"^(\s*)//(?!/)(.*)$")
AFTER_CODE = re.compile(r"^(.*[;,])(\s*)//(?!/)\s?(.*)$")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    top = True  # still in the comment block that opens the file
    for line in lines:
        own = OWN_LINE.match(line)
        if own:
            out.append(own.group(1) + "///" + own.group(2))
            continue
        if top and out:
            out[-1] += " \\file"
        top = False
        after = AFTER_CODE.match(line)
        if after and '"' not in after.group(1):
            out.append(after.group(1) + after.group(2) + "///< " + after.group(3))
        else:
            out.append(line)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
