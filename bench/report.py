#!/usr/bin/env python3
"""Turns what bench/run measured into bench/results.md.

    report.py WORK_DIR OUTPUT.md

Reads WORK_DIR/facts.json (written by bench/run: sizes, stub sizes, wait measurement,
machine) and the hyperfine exports WORK_DIR/<group>.json with the peak memory files
WORK_DIR/<group>.mem (one "name<TAB>kilobytes" line per command). Times are the median of
the timed runs; processor time is hyperfine's mean user plus mean system time. Ratios compare medians.
Beside NSIS: WORK_DIR/nsis-<payload>.tsv ("installer<TAB>bytes<TAB>seconds<TAB>peak KiB",
one build each) and WORK_DIR/wine-<payload>.tsv ("installer file<TAB>seconds", every timed
installation under Wine). A part bench/run left out and never ran is reported as not measured.
"""
import json
import os
import statistics
import sys


def load(path):
    with open(path) as f:
        return json.load(f)


def memory(path):
    peaks = {}
    if os.path.exists(path):
        for line in open(path):
            name, kb = line.rstrip("\n").split("\t")
            peaks[name] = int(kb) if kb.isdigit() else None
    return peaks


def have(work, name):
    return os.path.exists(os.path.join(work, name + ".json"))


def group(work, name):
    """Per command: median wall seconds, mean user+system seconds, peak MiB, in run order."""
    results = load(os.path.join(work, name + ".json"))["results"]
    peaks = memory(os.path.join(work, name + ".mem"))
    rows = []
    for r in results:
        kb = peaks.get(r["command"])
        rows.append({
            "name": r["command"],
            "median": statistics.median(r["times"]),
            "cpu": r["user"] + r["system"],  # hyperfine's means over the timed runs
            "peak": kb / 1024 if kb else None,
        })
    return rows


def mib(n):
    return "%.1f" % (n / 1048576)


def table(rows, base, extra_header="", extra=None):
    by_name = {r["name"]: r for r in rows}
    reference = by_name[base]
    out = ["| command | median (s) | processor (s) | time vs %s | peak RSS (MiB) |%s" % (base, extra_header),
           "|---|---|---|---|---|%s" % ("---|" if extra_header else "")]
    for r in rows:
        peak = "%.1f" % r["peak"] if r["peak"] is not None else "?"
        cells = "| %s | %.3f | %.3f | %.2fx | %s |" % (
            r["name"], r["median"], r["cpu"], r["median"] / reference["median"], peak)
        if extra:
            cells += " %s |" % extra(r)
        out.append(cells)
    return out


def earlier_sections(output):
    """The sections of the results file an earlier run wrote, by heading, and its target rows."""
    sections, targets, heading = {}, [], None
    if not os.path.exists(output):
        return sections, targets
    for line in open(output).read().split("\n"):
        if line.startswith("## "):
            heading = line[3:].strip()
            sections[heading] = []
            continue
        if heading is None:
            continue
        if heading == "Targets":
            cells = [c.strip() for c in line.strip("|").split("|")]
            if line.startswith("| ") and len(cells) == 3 and cells[0] not in ("target", "---"):
                targets.append(cells)
        else:
            sections[heading].append(line)
    return sections, targets


EARLIER_NOTE = "*From an earlier run: this run left the part out (bench/run's PARTS).*"


def carried(earlier, heading):
    """The earlier run's section, marked as such; None when there is none."""
    body = earlier.get(heading)
    if not body:
        return None
    body = [line for line in body if line != EARLIER_NOTE]
    while body and not body[0].strip():
        body = body[1:]
    return ["## " + heading, "", EARLIER_NOTE, ""] + body


def carry_unmeasured(lines, earlier):
    """Sections this run measured nothing for (no table, "not measured") give way to the
    earlier run's, marked as such."""
    out, section = [], []

    def flush():
        if not section:
            return
        heading = section[0][3:].strip() if section[0].startswith("## ") else None
        text = "\n".join(section).lower()
        empty = heading and "|---" not in text and "not measured" in text
        out.extend(carried(earlier, heading) if empty and carried(earlier, heading) else section)

    for line in lines:
        if line.startswith("## "):
            flush()
            section = []
        section.append(line)
    flush()
    return out


def verdict(ok):
    return "met" if ok else "**missed**"


def tsv(path):
    return [line.rstrip("\n").split("\t") for line in open(path)] if os.path.exists(path) else []


def beside_nsis(work, facts, targets):
    """The installers of makensis and mksetup side by side: size, build, install under Wine."""
    lines = ["## Beside NSIS", "",
             "The same payloads made into installers by Debian's makensis (%s; `SetCompressor zlib` and "
             "`SetCompressor /SOLID lzma`, `RequestExecutionLevel user`, `File /r`) and by `mksetup build`, "
             "all with i686 stubs. One timed build each (seconds and peak memory from /usr/bin/time). "
             "The installations run unattended under Wine in one fresh 64-bit (WoW64) prefix, "
             "`INSTALLER /S /D=C:\\bench` into an emptied folder, the installers taking turns, one "
             "warm-up and then the timed runs; the installed tree is compared with the payload after "
             "every run (bench/wine-install)." % facts.get("nsis_version", "version unknown"), ""]
    note_path = os.path.join(work, "solid.note")
    if os.path.exists(note_path) and open(note_path).read().strip():
        lines += [open(note_path).read().strip(), ""]
    for p in ("large", "small"):
        builds = tsv(os.path.join(work, "nsis-%s.tsv" % p))
        if not builds:
            lines += ["Payload %s: not measured." % p, ""]
            continue
        by = {row[0]: {"bytes": int(row[1]), "seconds": float(row[2]),
                       "peak": int(row[3]) if len(row) > 3 and row[3].isdigit() else None} for row in builds}
        solid = by.get("NSIS /SOLID lzma")
        lines += ["Payload %s (%d files, %s MiB):" % (p, facts["inputs"][p]["files"],
                                                     mib(facts["inputs"][p]["bytes"])), "",
                  "| installer | size (MiB) | size vs NSIS /SOLID lzma | build (s) | build peak (MiB) |",
                  "|---|---|---|---|---|"]
        for name, b in by.items():
            lines.append("| %s | %s | %s | %.1f | %s |" % (
                name, mib(b["bytes"]), "%.2fx" % (b["bytes"] / solid["bytes"]) if solid else "?",
                b["seconds"], mib(b["peak"] * 1024) if b["peak"] else "?"))
        lines.append("")
        nsis_builds = [b for n, b in by.items() if n.startswith("NSIS")]
        fastest_build = min(b["seconds"] for b in nsis_builds) if nsis_builds else None
        for form in ("zip", "solid"):
            ours = by.get("mksetup, " + form)
            if not ours:
                continue
            if fastest_build:
                ratio = ours["seconds"] / fastest_build
                targets.append(("beside NSIS, %s, %s form: build time within the fastest NSIS build's"
                                % (p, form), "%.2fx" % ratio, ratio <= 1.0))
            if form == "solid" and solid:
                ratio = ours["bytes"] / solid["bytes"]
                targets.append(("beside NSIS, %s: solid installer at most NSIS /SOLID lzma's size" % p,
                                "%.2fx" % ratio, ratio <= 1.0))
        if "mksetup, solid" not in by:
            targets.append(("beside NSIS, %s: solid installer at most NSIS /SOLID lzma's size" % p,
                            "no solid form measured", False))

        runs = tsv(os.path.join(work, "wine-%s.tsv" % p))
        if not runs:
            lines += ["Installations of %s under Wine: not measured." % p, ""]
            continue
        times = {}
        for name, seconds in runs:
            times.setdefault(name, []).append(float(seconds))
        medians = {name: statistics.median(t) for name, t in times.items()}
        base = medians.get("%s-nsis-solid-lzma.exe" % p)
        lines += ["Unattended installation of %s under Wine (%d timed runs each):" % (
            p, max(len(t) for t in times.values())), "",
            "| installer | median (s) | fastest (s) | slowest (s) | vs NSIS /SOLID lzma | per file (ms) |",
            "|---|---|---|---|---|---|"]
        files = facts["inputs"][p]["files"]
        for name, t in times.items():
            lines.append("| %s | %.2f | %.2f | %.2f | %s | %.2f |" % (
                name, medians[name], min(t), max(t),
                "%.2fx" % (medians[name] / base) if base else "?", 1000 * medians[name] / files))
        lines.append("")
        nsis = {n: m for n, m in medians.items() if "-nsis-" in n}
        if nsis:
            fastest = min(nsis, key=nsis.get)
            for name, m in medians.items():
                if "-ours-" not in name:
                    continue
                targets.append(("beside NSIS, %s: %s installs no slower than the fastest NSIS (%s)" % (
                    p, name, fastest), "%.2fx" % (m / nsis[fastest]), m <= nsis[fastest]))
                if base:
                    targets.append(("beside NSIS, %s: %s installs within 0.5x NSIS /SOLID lzma" % (p, name),
                                    "%.2fx" % (m / base), m <= 0.5 * base))
    return lines


def main():
    work, output = sys.argv[1], sys.argv[2]
    facts = load(os.path.join(work, "facts.json"))
    earlier, earlier_targets = earlier_sections(output)
    lines = ["# Benchmark results", "",
             "Made by `bench/run` on %s: %s, %s CPUs; load average %s at the start, %s at the end; "
             "commit %s. The load average tells what else ran meanwhile: compare "
             "rows of one table rather than figures of different runs. Page cache warm, %s timed runs per command after one warm-up (5 times as "
             "many for the verification); times are medians, processor time is user + system." % (
                 facts["date"], facts["cpu"], facts["cpus"], facts["load_start"],
                 facts["load_end"], facts["commit"], facts["runs"]),
             ""]
    targets = []

    lines += ["## Inputs", "",
              "| payload | files | bytes | installer | payload ZIP |", "|---|---|---|---|---|"]
    for p in ("large", "small"):
        i = facts["inputs"][p]
        lines.append("| %s | %d | %s MiB | %s MiB | %s MiB |" % (
            p, i["files"], mib(i["bytes"]), mib(i["installer"]), mib(i["zip"])))
    lines += ["", "Files picked from /usr/lib and /usr/share (bench/make_payloads.py); the "
              "installers are made by `mksetup build` with the %s stub, and the payload ZIP is "
              "the installer's own, cut out of it byte for byte." % facts["stub_used"], ""]

    lines += ["## Building", "",
              "`mksetup build` turns the payload folder into an installer (ZIP at its default "
              "level 6, a file per processor, then the package with its integrity code); the "
              "archivers write a ZIP of the same folder at their usual settings for two cores.", ""]
    for p in ("large", "small"):
        if not have(work, "build-" + p):
            lines += ["Payload %s: not measured." % p, ""]
            continue
        rows = group(work, "build-" + p)
        sizes = {}
        for line in open(os.path.join(work, "build-%s.sizes" % p)):
            name, size = line.rstrip("\n").split("\t")
            sizes[name] = int(size)
        lines += ["Payload %s (%s MiB in files):" % (p, mib(facts["inputs"][p]["bytes"])), ""]
        lines += table(rows, "zip -r -6", " output (MiB) |",
                       lambda r: mib(sizes[r["name"]]) if r["name"] in sizes else "?")
        lines.append("")

    lines += ["## Verification", "",
              "`mksetup inspect` reads the installer through 8 MB views (one read buffer, used again) and runs "
              "the stub's own reader over it (tag search and the three chained MD5 digests); "
              "`md5sum` reads and hashes the same file once.", ""]
    for p in ("large", "small"):
        if not have(work, "verify-" + p):
            lines += ["Installer of the %s payload: not measured." % p, ""]
            continue
        rows = group(work, "verify-" + p)
        size = facts["inputs"][p]["installer"]
        lines += ["Installer of the %s payload (%s MiB):" % (p, mib(size)), ""]
        lines += table(rows, "md5sum", " peak / installer |",
                       lambda r: "%.2fx" % (r["peak"] * 1048576 / size) if r["peak"] else "?")
        lines.append("")
        by = {r["name"]: r for r in rows}
        ratio = by["mksetup inspect"]["median"] / by["md5sum"]["median"]
        mem = by["mksetup inspect"]["peak"] * 1048576 / size if by["mksetup inspect"]["peak"] else 99
        targets.append(("verification, %s: time within 1.2x md5sum" % p, "%.2fx" % ratio, ratio <= 1.2))
        targets.append(("verification, %s: peak memory within 1.1x the installer" % p, "%.2fx" % mem,
                        mem <= 1.1))

    lines += ["## Extraction", "",
              "Each command unpacks the same ZIP into an emptied folder on the same disk. "
              "`mksetup extract` runs the installer's extraction component on the simulated "
              "Windows (code page 936 names, Windows path rules).", ""]
    for p in ("large", "small"):
        if not have(work, "extract-" + p):
            lines += ["Payload %s: not measured." % p, ""]
            continue
        rows = group(work, "extract-" + p)
        lines += ["Payload %s:" % p, ""]
        lines += table(rows, "mksetup extract")
        lines.append("")
        ours = [r for r in rows if r["name"] == "mksetup extract"][0]
        peers = [r for r in rows if r["name"] != "mksetup extract"]
        fastest = min(peers, key=lambda r: r["median"])
        ratio = ours["median"] / fastest["median"]
        targets.append(("extraction, %s: no slower than the fastest peer (%s)" % (p, fastest["name"]),
                        "%.2fx" % ratio, ratio <= 1.0))

    lines += ["## Whole installation", "",
              "`mksetup install INSTALLER DIR` runs the installer's own start-up and installation "
              "run on mksetup's host over this machine's files with the headless window: verify the "
              "package, accept, extract the payload into DIR straight from the installer (the "
              "run's waits pass at once; no process is ended and nothing is started). The peer "
              "pipeline "
              "does the same steps with `md5sum`, `cp` and `bsdtar`.", ""]
    for p in ("large", "small"):
        if not have(work, "install-" + p):
            lines += ["Payload %s: not measured." % p, ""]
            continue
        rows = group(work, "install-" + p)
        lines += ["Payload %s:" % p, ""]
        lines += table(rows, "md5sum + cp + bsdtar")
        lines.append("")
        by = {r["name"]: r for r in rows}
        ratio = by["mksetup install"]["median"] / by["md5sum + cp + bsdtar"]["median"]
        targets.append(("installation, %s: within 1.1x the peer pipeline" % p, "%.2fx" % ratio,
                        ratio <= 1.1))

    growth_path = os.path.join(work, "growth.tsv")
    growth_commit = os.path.join(work, "growth.commit")
    growth = [line.rstrip("\n").split("\t") for line in open(growth_path)] \
        if os.path.exists(growth_path) else []
    if growth:
        lines += ["## Growth", "",
                  "One run per size and command on a payload of the large payload's files again "
                  "and again (hard links): time per GB of payload files, and peak memory. A "
                  "finished product takes the same time per GB and the same memory at any size.%s" % (
                      " Measured at commit %s." % open(growth_commit).read().strip()
                      if os.path.exists(growth_commit) else ""),
                  "", "| payload | installer | build s/GB | build peak | inspect s/GB | "
                  "inspect peak | install s/GB | install peak |", "|---|---|---|---|---|---|---|---|"]
        peaks = []
        for row in growth:
            gb = int(row[1]) / 1e9
            cells = []
            for seconds, kib in (row[3:5], row[5:7], row[7:9]):
                cells += ["%.2f" % (float(seconds) / gb), "%s MiB" % mib(int(kib) * 1024)]
                peaks.append(int(kib))
            lines.append("| %.2f GB | %.2f GB | %s |" % (gb, int(row[2]) / 1e9, " | ".join(cells)))
        lines.append("")
        targets.append(("peak memory of build, inspect and install below 256 MiB at every size",
                        "%s MiB at most" % mib(max(peaks) * 1024), max(peaks) < 256 * 1024))

    lines += ["## Stub size", "", "| stub | stripped size |", "|---|---|"]
    for arch in ("i686", "x86_64"):
        size = facts["stubs"].get(arch)
        lines.append("| %s | %s |" % (arch, "%d bytes (%.1f KiB)" % (size, size / 1024) if size else "not built"))
        if arch == "i686":
            targets.append(("i686 stub at most 200 KB", "%.1f KiB" % (size / 1024) if size else "not built",
                            bool(size) and size <= 200 * 1024))
    lines.append("")

    wait = facts.get("wait") or {}
    lines += ["## Processor time during the 3000 ms wait", ""]
    if wait.get("window_ms"):
        share = wait["installer_ms"] / wait["window_ms"]
        lines += [
            "The real x86_64 installer under Wine, driven by `bench_wait` (a UI driver that clicks "
            "through the pages, then leaves the installer alone), read from outside in "
            "/proc/PID/task/*/schedstat over a window of %.0f ms inside the wait (%s)." % (
                wait["window_ms"], "confirmed: the run had not passed its wait at the window's end"
                if wait["inside"] else "NOT confirmed to lie inside the wait"),
            "",
            "| process | processor time (ms) | share of one core |", "|---|---|---|",
            "| installer (all its threads) | %.1f | %.2f%% |" % (wait["installer_ms"], 100 * share),
            "| wineserver (whole prefix, includes Wine's own processes) | %.1f | %.2f%% |" % (
                wait["wineserver_ms"], 100 * wait["wineserver_ms"] / wait["window_ms"]),
            "",
            "GetProcessTimes of the installer, read by the driver over the same window: %s ms." %
            wait.get("driver_ms", "?"), ""]
        targets.append(("wait below 2% of a core", "%.2f%%" % (100 * share), share < 0.02 and wait["inside"]))
    else:
        lines += ["Not measured: %s" % wait.get("reason", "no result"), ""]
        targets.append(("wait below 2% of a core", "not measured", False))

    lines += beside_nsis(work, facts, targets)

    lines = carry_unmeasured(lines, earlier)
    lines += ["## Targets", "", "| target | measured | |", "|---|---|---|"]
    earlier_names = {row[0] for row in earlier_targets}
    for name, value, ok in targets:
        if value == "not measured" and name in earlier_names:
            continue
        lines.append("| %s | %s | %s |" % (name, value, verdict(ok)))
    # The targets of parts this run left out, as the earlier run found them.
    measured = {name for name, value, _ in targets if value != "not measured"}
    for name, value, outcome in earlier_targets:
        if name not in measured and value != "not measured":
            lines.append("| %s | %s | %s |" % (
                name, value if value.endswith("(earlier run)") else value + " (earlier run)", outcome))
    lines.append("")
    with open(output, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
