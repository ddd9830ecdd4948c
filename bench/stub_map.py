#!/usr/bin/env python3
"""What the stub's bytes are, from the linker's map (build/win32/src/app/setup-stub.map).

    stub_map.py MAP [COUNT]

Prints the bytes each library, each object and each output section takes (the sections the
linker kept, debug sections left out), largest first, COUNT lines each (default 25), and
for the C runtime's and compiler's libraries which reference pulled each member in: the
place to start when the stub grows.
"""
import collections
import re
import sys


def sizes(path):
    """(section, bytes, input file) for every input section the map lists as kept."""
    current = None
    for line in open(path, errors="replace"):
        one = re.match(r"^ (\.\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if one:
            yield one.group(1), int(one.group(2), 16), one.group(3)
            current = None
            continue
        alone = re.match(r"^ (\.\S+)$", line.rstrip())
        if alone:
            current = alone.group(1)
            continue
        rest = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if rest and current:
            yield current, int(rest.group(1), 16), rest.group(2)
        current = None


def pulled_in(path):
    """(member, by whom, symbol) from the map's list of archive members included."""
    lines = open(path, errors="replace").read().split("\n")
    try:
        start = lines.index("Archive member included to satisfy reference by file (symbol)")
    except ValueError:
        return
    member = None
    for line in lines[start + 1:]:
        if line.startswith(("Discarded input sections", "Allocating common", "Memory Configuration")):
            break
        if line and not line.startswith(" "):
            member = line.strip()
        elif member and line.strip():
            by = line.strip()
            yield member.split("/")[-1], by.split("/")[-1]
            member = None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    libraries, objects, sections = collections.Counter(), collections.Counter(), collections.Counter()
    for section, size, source in sizes(sys.argv[1]):
        if size == 0 or section.startswith(".debug"):
            continue
        objects[source.split("/")[-1]] += size
        libraries[re.sub(r"\(.*", "", source).split("/")[-1]] += size
        sections[section.split("$")[0]] += size
    for title, counter in (("library", libraries), ("object", objects), ("section", sections)):
        print("%-10s %s" % ("bytes", title))
        for name, size in counter.most_common(count):
            print("%-10d %s" % (size, name))
        print()
    print("members of the runtime's libraries, and what pulled each in:")
    for member, by in pulled_in(sys.argv[1]):
        if re.match(r"lib(stdc\+\+|gcc|gcc_eh|mingwex|mingw32|pthread|uuid)\.a", member):
            print("  %s <- %s" % (member, by))


if __name__ == "__main__":
    main()
