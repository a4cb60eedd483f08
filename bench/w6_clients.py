#!/usr/bin/env python3
"""W6: holds many idle or half-sent connections open on 127.0.0.1 while fresh clients
sign in (when the server has sign-in) and fetch a file, one after another. Prints one
JSON object with their latencies, how many failed and how many held connections the
server still keeps open at the end."""
import argparse
import http.client
import json
import socket
import statistics
import sys
import time
import urllib.parse


def hold(port, count):
    held = []
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        if i % 2 == 1:  # half-sent: a request line and a header, never the blank line
            s.sendall(b"GET /small/4k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: lento")
        held.append(s)
    return held


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True  # nothing to read and not closed
    except OSError:
        return False


def fresh_client(port, path, user, timeout):
    """One new connection: sign in (if a user is given), then fetch. Returns
    (sign_in_ms or None, fetch_ms, error or None)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    sign_in_ms = None
    headers = {"User-Agent": "bench-w6"}
    try:
        conn.connect()
        if user:
            body = urllib.parse.urlencode({"username": user, "password": user})
            start = time.perf_counter()
            conn.request("POST", "/login", body, {
                "Content-Type": "application/x-www-form-urlencoded", **headers})
            r = conn.getresponse()
            r.read()
            sign_in_ms = (time.perf_counter() - start) * 1000
            cookie = r.getheader("Set-Cookie", "")
            if r.status != 302 or not cookie:
                return sign_in_ms, None, "sign-in answered %d" % r.status
            headers["Cookie"] = cookie.split(";", 1)[0]
        start = time.perf_counter()
        conn.request("GET", path, headers=headers)
        r = conn.getresponse()
        data = r.read()
        fetch_ms = (time.perf_counter() - start) * 1000
        if r.status != 200 or len(data) != 4096:
            return sign_in_ms, fetch_ms, "fetch answered %d with %d bytes" % (r.status, len(data))
        return sign_in_ms, fetch_ms, None
    except (OSError, http.client.HTTPException) as e:
        return sign_in_ms, None, type(e).__name__ + ": " + str(e)
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--path", required=True)
    ap.add_argument("--user", default="")
    ap.add_argument("--held", type=int, default=500)
    ap.add_argument("--fresh", type=int, default=200)
    ap.add_argument("--timeout", type=float, default=10)
    args = ap.parse_args()

    try:
        held = hold(args.port, args.held)
    except OSError as e:
        print(json.dumps({"error": "could not open the held connections: %s" % e}))
        return 0
    time.sleep(0.5)  # let the server take them all in

    sign_ins, fetches, errors = [], [], []
    deadline = time.monotonic() + 120
    for _ in range(args.fresh):
        if time.monotonic() > deadline:
            errors.append("time limit reached")
            break
        s, f, err = fresh_client(args.port, args.path, args.user, args.timeout)
        if s is not None:
            sign_ins.append(s)
        if f is not None:
            fetches.append(f)
        if err:
            errors.append(err)
    kept = sum(1 for s in held if still_open(s))
    for s in held:
        s.close()

    def median(xs):
        return round(statistics.median(xs), 3) if xs else None

    def p99(xs):
        return round(sorted(xs)[min(len(xs) - 1, int(len(xs) * 0.99))], 3) if xs else None

    print(json.dumps({
        "fresh": args.fresh, "failed": len(errors), "first_error": errors[0] if errors else "",
        "sign_in_median_ms": median(sign_ins), "sign_in_p99_ms": p99(sign_ins),
        "fetch_median_ms": median(fetches), "fetch_p99_ms": p99(fetches),
        "held": args.held, "held_still_open": kept,
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
