#!/usr/bin/env python3
"""Small helpers for bench/run: reading wrk's output, medians, JSON members."""
import json
import re
import statistics
import sys

UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def duration_ms(text):
    m = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text)
    return float(m.group(1)) * UNITS[m.group(2)] if m else None


def wrk(path):
    """rps, p99 in ms, requests, non-2xx/3xx answers and socket errors of one wrk run."""
    text = open(path, encoding="utf-8", errors="replace").read()
    out = {"rps": None, "p99_ms": None, "requests": 0, "non2xx": 0, "socket_errors": 0}
    m = re.search(r"Requests/sec:\s+([\d.]+)", text)
    if m:
        out["rps"] = float(m.group(1))
    m = re.search(r"^\s+99%\s+(\S+)", text, re.M)
    if m:
        out["p99_ms"] = duration_ms(m.group(1))
    m = re.search(r"(\d+) requests in", text)
    if m:
        out["requests"] = int(m.group(1))
    m = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", text)
    if m:
        out["non2xx"] = int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if m:
        out["socket_errors"] = sum(int(g) for g in m.groups())
    return out


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "wrk":
        r = wrk(args[0])
        print(" ".join(str(r[k]) for k in ("rps", "p99_ms", "requests", "non2xx", "socket_errors")))
    elif cmd == "median":
        values = [float(a) for a in args]
        print(statistics.median(values) if values else "")
    elif cmd == "json":
        value = json.load(open(args[0])).get(args[1])
        print("" if value is None else value)
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
