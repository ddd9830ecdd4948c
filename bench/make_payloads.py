#!/usr/bin/env python3
"""Makes the two payload folders of bench/run from files every Debian machine has.

    make_payloads.py WORK_DIR

  WORK_DIR/large: about 60 files of 2 to 6 MiB (about 200 MiB), shared libraries, fonts,
                  data files: what a real program folder holds.
  WORK_DIR/small: 30,000 files of 1 to 24 KiB (about 160 MiB) in 300 folders: sources,
                  scripts, documentation, small libraries.

The files are picked evenly from the sorted lists of /usr/lib and /usr/share, so the same
machine always gives the same payloads; a machine with fewer files uses some twice. Names
become an index plus the original name cut to plain ASCII letters, digits, "." "-" "_", so
every name is one the installer and Windows accept. A folder that is complete (its list
file written last) and holds only names Windows keeps is left as it is; one made by an
earlier version with names Windows would change (a dot or a blank at the end, which it
drops) is made again, so that no installer can reproduce the tree exactly.
"""
import os
import re
import shutil
import sys

ROOTS = ("/usr/lib", "/usr/share")
LARGE = {"count": 60, "low": 2 << 20, "high": 6 << 20}
SMALL = {"count": 30000, "low": 1 << 10, "high": 24 << 10, "per_folder": 100}


def candidates(low, high):
    found = []
    for root in ROOTS:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                try:
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    size = os.path.getsize(path)
                    if low <= size <= high and os.access(path, os.R_OK):
                        found.append(path)
                except OSError:
                    continue
    return found


def pick(paths, count):
    """count paths spread evenly over the list, cycling when the list is shorter."""
    if not paths:
        sys.exit("make_payloads: no usable files under " + " and ".join(ROOTS))
    step = len(paths) / count
    return [paths[int(i * step) % len(paths)] if step >= 1 else paths[i % len(paths)]
            for i in range(count)]


RESERVED = {"CON", "PRN", "AUX", "NUL"} | {"%s%d" % (d, n) for d in ("COM", "LPT") for n in range(1, 10)}


def windows_keeps(name):
    """Whether Windows stores the name as it is: no character it refuses, no dot or blank at
    the end (it drops those), no device name, with or without an extension."""
    return (name not in ("", ".", "..") and not name.endswith((".", " "))
            and not any(c in '<>:"/\\|?*' or ord(c) < 32 for c in name)
            and name.split(".")[0].upper().rstrip(" ") not in RESERVED)


def names_windows_changes(folder):
    """The names below folder that Windows would not keep, or that differ only in case
    from another in the same folder (Windows sees one name)."""
    bad = []
    for parent, dirs, files in os.walk(folder):
        seen = set()
        for name in dirs + files:
            if not windows_keeps(name) or name.lower() in seen:
                bad.append(os.path.join(parent, name))
            seen.add(name.lower())
    return bad


def plain(name):
    cleaned = re.sub(r"[^A-Za-z0-9._-]", "_", name).strip(". ")
    # Cut again after the cut: Windows strips a dot or a blank that ends a name, and the
    # installer refuses such names.
    return cleaned[:60].rstrip(". ") or "file"


def fill(folder, sources, place):
    listing = os.path.join(folder + ".list")
    if os.path.isdir(folder) and os.path.isfile(listing):
        if not names_windows_changes(folder):
            return
        os.remove(listing)
    shutil.rmtree(folder, ignore_errors=True)
    for index, source in enumerate(sources):
        target = os.path.join(folder, place(index, source))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
    bad = names_windows_changes(folder)
    if bad:
        sys.exit("make_payloads: %d names Windows would change, such as %s" % (len(bad), bad[0]))
    with open(listing, "w") as out:
        out.write("\n".join(sources) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    work = sys.argv[1]
    os.makedirs(work, exist_ok=True)

    large = pick(candidates(LARGE["low"], LARGE["high"]), LARGE["count"])
    fill(os.path.join(work, "large"), large,
         lambda i, s: "%02d-%s" % (i, plain(os.path.basename(s))))

    small = pick(candidates(SMALL["low"], SMALL["high"]), SMALL["count"])
    per = SMALL["per_folder"]
    fill(os.path.join(work, "small"), small,
         lambda i, s: os.path.join("d%03d" % (i // per), "%05d-%s" % (i, plain(os.path.basename(s)))))


if __name__ == "__main__":
    main()
