#!/usr/bin/env python3
"""Keeps the benches' figures and writes the report from them.

  report.py meta CORES LOAD QUICK SIZES_JSON SECONDS ROOT WORKLOADS  -> JSON on stdout
  report.py merge RUN.tsv KEPT.tsv META_JSON   the run's rows replace the kept rows of
                                                the workloads it ran; META beside KEPT
  report.py write OUT.md KEPT.tsv...            the report, one section per core count

A row is: workload, metric, who, value, note. A value "fails" means the server did
not do the work (the note says why); "n/a" that it has no such facility.
"""
import datetime
import json
import os
import platform
import subprocess
import sys

SERVERS = ["celvara", "nginx", "caddy"]
TOOLS = ["cp", "zip", "bsdtar"]

# (workload, metric, label, unit, better, goal). goal: (kind, anchor, limit) where kind
# is "ratio_max"/"ratio_min" (Celvara / anchor), "abs_max" (Celvara's own figure),
# "size_within" (|Celvara / anchor - 1| <= limit), or None for a figure shown only.
ROWS = [
    ("W1", "download_mib_s", "large file download", "MiB/s", "higher", ("ratio_min", "nginx", 0.9)),
    ("W1", "range_ttfb_ms", "1 MiB range, time to first byte", "ms", "lower", ("ratio_max", "nginx", 2.0)),
    ("W2", "upload_mib_s", "large file upload to a file", "MiB/s", "higher", ("ratio_min", "nginx", 0.8)),
    ("W2", "peak_mib", "upload, server peak memory", "MiB", "lower", ("abs_max", None, 32)),
    ("W3", "seq_latency_ms", "listing, sequential latency", "ms", "lower", ("ratio_max", "nginx", 2.0)),
    ("W3", "rps", "listing, requests/s at 16 connections", "req/s", "higher", ("ratio_min", "caddy", 4.0)),
    ("W3", "p99_ms", "listing, p99 at 16 connections", "ms", "lower", None),
    ("W3", "wire_bytes", "listing, bytes on the wire", "bytes", "lower", ("ratio_max", "nginx", 1.0)),
    ("W4", "time_s", "ZIP of the folder, total time", "s", "lower", ("ratio_max", "bsdtar", "zip_time")),
    ("W4", "zip_ratio", "ZIP size / data size", "", "lower", ("size_within", "bsdtar", 0.02)),
    ("W4", "peak_mib", "ZIP, server peak memory", "MiB", "lower", ("abs_max", None, 64)),
    ("W5", "rps", "4 KiB file, requests/s at 64 connections", "req/s", "higher", ("ratio_min", "caddy", 1.0)),
    ("W5", "p99_ms", "4 KiB file, p99 at 64 connections", "ms", "lower", ("ratio_max", "nginx", 2.0)),
    ("W6", "failed", "held connections: fresh clients that failed", "", "lower", ("abs_max", None, 0)),
    ("W6", "sign_in_median_ms", "held connections: sign-in, median", "ms", "lower", ("abs_max", None, 5)),
    ("W6", "fetch_median_ms", "held connections: fetch, median", "ms", "lower", ("abs_max", None, 5)),
    ("W6", "held_open", "held connections the server kept open", "", "higher", None),
]

NAMES = {"celvara": "Celvara", "nginx": "nginx", "caddy": "Caddy"}


def read_rows(path):
    rows = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) >= 4:
                    rows.append((parts + [""])[:5])
    return rows


def out(*cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
        return (r.stdout + r.stderr).strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def word(text, i):
    parts = text.split()
    return parts[i] if len(parts) > i else ""


def meta(args):
    cores, load, quick, sizes, seconds, root, workloads = args
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), "")
    print(json.dumps({
        "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "cores": int(cores), "machine_cores": int(out("nproc", "--all") or 0),
        "load_at_start": load, "quick": quick == "1", "sizes": json.loads(sizes),
        "seconds": int(seconds), "cpu": cpu, "kernel": platform.release(),
        "workloads": workloads.split(","),
        "nginx": out("nginx", "-v").split("/")[-1], "caddy": word(out("caddy", "version"), 0),
        "wrk": word(out("wrk", "-v"), 1), "curl": word(out("curl", "--version"), 1),
        "bsdtar": word(out("bsdtar", "--version"), 1),
        "commit": out("git", "-C", root, "rev-parse", "--short", "HEAD"),
        "tree_modified": bool(out("git", "-C", root, "status", "--porcelain", "--", "src")),
    }))


# Figures where one bad round must show: the worst round is kept, not the best.
WORST_KEPT = {("W2", "peak_mib"): "higher", ("W4", "peak_mib"): "higher",
              ("W6", "failed"): "higher", ("W6", "held_open"): "lower"}


def best_rounds(rows):
    """One row per (workload, metric, who): a failing round wins, else the best round
    (the worst for WORST_KEPT)."""
    better = {(r[0], r[1]): r[4] for r in ROWS}
    groups, order = {}, []
    for r in rows:
        key = (r[0], r[1], r[2])
        if key not in groups:
            order.append(key)
        groups.setdefault(key, []).append(r)
    out = []
    for key in order:
        group = groups[key]
        failing = [r for r in group if r[3] == "fails"]
        numeric = [r for r in group if number(r[3]) is not None]
        if failing or len(numeric) != len(group):
            out.append(failing[0] if failing else group[0])
            continue
        worst = WORST_KEPT.get(key[:2])
        higher = (worst or better.get(key[:2], "higher")) == "higher"
        pick = max(numeric, key=lambda r: number(r[3])) if higher else \
            min(numeric, key=lambda r: number(r[3]))
        notes = sorted({r[4] for r in group if r[4]})
        out.append(pick[:4] + ["; ".join(notes)])
    return out


def merge(run_tsv, kept_tsv, meta_json):
    new = best_rounds(read_rows(run_tsv))
    info = json.loads(meta_json)
    ran = set(info["workloads"])
    rows = [r for r in read_rows(kept_tsv) if r[0] not in ran] + new
    with open(kept_tsv, "w", encoding="utf-8") as f:
        for r in rows:
            f.write("\t".join(r) + "\n")
    meta_path = kept_tsv[: -len(".tsv")] + ".meta.json"
    old = json.load(open(meta_path)) if os.path.exists(meta_path) else {}
    # Each workload keeps the circumstances of the run that measured it.
    runs = old.get("runs", {})
    for w in ran:
        runs[w] = {k: info.get(k) for k in ("date", "load_at_start", "seconds", "commit",
                                             "tree_modified")}
    info["runs"] = runs
    with open(meta_path, "w") as f:
        json.dump(info, f, indent=1)


def number(value):
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def show(value, unit=""):
    x = number(value)
    if x is None:
        return value or "—"
    if unit == "bytes":
        return "{:,}".format(int(x))
    if abs(x) >= 100:
        return "{:,.0f}".format(x)
    if abs(x) >= 10:
        return "%.1f" % x
    return "%.3g" % x if x else "0"


def verdict(goal, figures, cores):
    """(ratio text per anchor, goal text, met text) for one row."""
    mine = number(figures.get("celvara"))
    if goal is None:
        return "", ""
    kind, anchor, limit = goal
    if limit == "zip_time":
        limit = 1.0 if cores <= 2 else 0.3
    if kind == "abs_max":
        text = "none" if limit == 0 else "≤ %s" % show(limit)
    elif kind == "size_within":
        text = "within %d %% of %s" % (round(limit * 100), anchor)
    else:
        text = "%s %s × %s" % ("≤" if kind == "ratio_max" else "≥", show(limit), NAMES.get(anchor, anchor))
    if figures.get("celvara") == "fails":
        return text, "**fails**"
    if mine is None:
        return text, "—"
    if kind == "abs_max":
        return text, "met" if mine <= limit else "**missed**"
    theirs = number(figures.get(anchor))
    if theirs is None or theirs == 0:
        return text, "— (no anchor figure)"
    ratio = mine / theirs
    if kind == "size_within":
        ok = abs(ratio - 1) <= limit
    elif kind == "ratio_max":
        ok = ratio <= limit
    else:
        ok = ratio >= limit
    return text, "met" if ok else "**missed**"


def ratio(figures, anchor):
    mine, theirs = number(figures.get("celvara")), number(figures.get(anchor))
    if mine is None or theirs is None or theirs == 0:
        return ""
    r = mine / theirs
    return "%.2g" % r if r < 0.1 else "%.2f" % r if r < 10 else "%.0f" % r


def section(path):
    rows = read_rows(path)
    info = json.load(open(path[: -len(".tsv")] + ".meta.json"))
    cores = info["cores"]
    figures, notes = {}, []
    for w, metric, who, value, note in rows:
        figures.setdefault((w, metric), {})[who] = value
        if note:
            notes.append("%s %s, %s: %s%s" % (w, metric, NAMES.get(who, who),
                                               "fails: " if value == "fails" else "", note))
    for w, metric, who, value, note in rows:  # a workload that broke before its figures
        if metric in ("start", "error"):
            for r in ROWS:
                if r[0] == w:
                    figures.setdefault((w, r[1]), {}).setdefault(who, "fails")
    pinned = info.get("machine_cores") and cores < info["machine_cores"]
    title = "## %d cores%s" % (cores, " (pinned with taskset, servers and clients alike)" if pinned else "")
    lines = [title, ""]
    sizes = info.get("sizes", {})
    groups = {}
    for w, run in sorted(info.get("runs", {}).items()):
        groups.setdefault(json.dumps(run, sort_keys=True), []).append(w)
    for key, ws in groups.items():
        run = json.loads(key)
        which = "" if len(groups) == 1 else ", ".join(ws) + ": "
        lines.append("%s%sun %s, load average at start %s, %s s; commit %s%s." % (
            which, "r" if which else "R", run["date"], run["load_at_start"], run["seconds"], run["commit"],
            " with uncommitted server changes" if run["tree_modified"] else ""))
        lines.append("")
    lines.append("Data: %s MiB file, %s files in the listed folder, %s files (%.0f MB) in the "
                 "ZIP folder.%s" % (
                     sizes.get("big_bytes", 0) // (1024 * 1024), sizes.get("list_files"),
                     sizes.get("zip_files"), sizes.get("zip_total_bytes", 0) / 1e6,
                     " Quick run: small sizes, short runs." if info.get("quick") else ""))
    lines += ["",
              "| W | measure | Celvara | nginx | Caddy | tools | ÷ nginx | ÷ Caddy | ÷ tool | goal | status |",
              "|---|---|---|---|---|---|---|---|---|---|---|"]
    for w, metric, label, unit, _better, goal in ROWS:
        f = figures.get((w, metric), {})
        if not f:
            continue
        tools = ", ".join("%s %s" % (t, show(f[t], unit)) for t in TOOLS if t in f)
        tool_ratio = ", ".join("%s %s" % (t, ratio(f, t)) for t in TOOLS if t in f and ratio(f, t))
        goal_text, met = verdict(goal, f, cores)
        lines.append("| %s | %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            w, label, " (%s)" % unit if unit else "",
            show(f.get("celvara"), unit), show(f.get("nginx"), unit), show(f.get("caddy"), unit),
            tools, ratio(f, "nginx"), ratio(f, "caddy"), tool_ratio, goal_text, met))
    if notes:
        lines += ["", "Notes:", ""] + ["- " + n for n in notes]
    return info, lines


HOW = """## How it is measured

Every server runs on a free 127.0.0.1 port from its own temporary folder, one fresh
process per workload, all reading the same generated files from the page cache. The
machine is shared (see the load average): W1, W3, W5 and W6 run in two rounds that
take the servers in turn, and each figure is the best of its rounds (peak memory,
failures and dropped connections the worst).
Celvara runs its Release build with a plain config.json beside the executable and is
signed in with POST /login; its session cookie goes with every request. nginx runs
Debian's defaults (sendfile, tcp_nopush, gzip for HTML, an access log) with autoindex,
one worker per usable core, and a PUT location of its dav module that writes the
request body to a file. Caddy runs `file_server browse`. Peak memory is VmHWM of the
server's processes (reset before the workload through /proc/PID/clear_refs).

- W1: curl downloads the file to /dev/null (median of 3 runs); then 100 reads of
  1 MiB from its middle with `Range` on one connection, median time to first byte.
- W2: curl posts the file as multipart/form-data to Celvara's /upload (as a browser
  does) and PUTs it to nginx, which writes it to a file; `cp` of the same file is the
  tools' limit. The stored file is compared with the one sent.
- W3: the folder is fetched as a browser asks (Accept-Encoding: gzip, deflate, br);
  every file name must be in the page. 20 sequential requests on one connection
  (median), the bytes of the last answer (headers and body), then wrk at 16
  connections for 6 s.
- W4: Celvara's /download_batch of the folder, saved by curl and checked with
  `unzip -t` and its entry count; `zip -1 -r` and `bsdtar --format zip` at
  compression level 1 write the same folder (Celvara and bsdtar best of 2 runs).
- W5: wrk at 64 connections for 6 s on the 4 KiB file.
- W6: 500 connections held open (half idle, half with a request sent without its
  end), then 200 fresh clients one after another, each on a new connection: Celvara's
  sign in and fetch, the others fetch.

Ratios are Celvara's figure divided by the anchor's; the goal column says which way
is better. A workload that Celvara cannot do yet is listed as fails, with the reason
in the notes.
"""


def write(out_path, kept):
    sections, infos = [], []
    for path in sorted(kept, key=lambda p: -json.load(open(p[:-4] + ".meta.json"))["cores"]):
        info, lines = section(path)
        infos.append(info)
        sections += lines + [""]
    if not infos:
        sys.exit("report.py: no figures to write")
    first = infos[0]
    head = ["# Performance", "",
            "Written by `scripts/bench` from its last run; do not edit by hand.", "",
            "Machine: %s, %s cores, Linux %s. nginx %s, Caddy %s, wrk %s, curl %s, bsdtar %s." % (
                first.get("cpu", "?"), first.get("machine_cores", "?"), first.get("kernel", "?"),
                first.get("nginx", "?"), first.get("caddy") or "not installed", first.get("wrk", "?"),
                first.get("curl", "?"), first.get("bsdtar", "?")), ""]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(head + sections) + "\n" + HOW)
    print("bench: report written to %s" % out_path, file=sys.stderr)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "meta":
        meta(args)
    elif cmd == "merge":
        merge(*args)
    elif cmd == "write":
        write(args[0], args[1:])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
