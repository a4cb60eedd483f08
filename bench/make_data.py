#!/usr/bin/env python3
"""Writes the benches' data set once; every server is pointed at the same files.

Layout under DEST:
  big/big.bin        one large random file (W1 download, W2 upload source)
  list/              a folder of many small files (W3)
  zipset/            files for the ZIP, half compressible text, half random (W4)
  small/4k.bin       a 4 KiB file (W5, W6)
A file named after the parameters marks a complete set; a set made with other
parameters is removed and made again. Seeded, so every run gets the same bytes.
"""
import argparse
import json
import os
import random
import shutil
import sys

MIB = 1024 * 1024


def write_random(path, size, rng):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 16 * MIB)
            f.write(rng.randbytes(n))
            left -= n


def text_corpus(rng, size):
    # Words from a made-up vocabulary: compresses about as well as prose does.
    syllables = ["la", "de", "ca", "ra", "men", "to", "ción", "al", "es", "per", "mi",
                 "sa", "no", "ta", "ri", "con", "lo", "ve", "ga", "que", "bra", "tu"]
    vocab = ["".join(rng.choice(syllables) for _ in range(rng.randint(1, 4)))
             for _ in range(3000)]
    parts, total = [], 0
    while total < size:
        line = " ".join(rng.choices(vocab, k=rng.randint(6, 16))) + ".\n"
        parts.append(line)
        total += len(line.encode())
    return "".join(parts).encode()[:size]


def make(dest, params):
    rng = random.Random(20240607)
    os.makedirs(dest)
    os.makedirs(os.path.join(dest, "big"))
    write_random(os.path.join(dest, "big", "big.bin"), params["big_bytes"], rng)

    os.makedirs(os.path.join(dest, "small"))
    write_random(os.path.join(dest, "small", "4k.bin"), 4096, rng)

    listing = os.path.join(dest, "list")
    os.makedirs(listing)
    for i in range(params["list_files"]):
        with open(os.path.join(listing, "archivo_%05d.txt" % i), "wb") as f:
            f.write(b"x" * rng.randint(10, 4000))

    corpus = text_corpus(rng, 8 * MIB)
    zipset = os.path.join(dest, "zipset")
    folders = 10
    mean = params["zip_bytes"] // params["zip_files"]
    total = 0
    for i in range(params["zip_files"]):
        folder = os.path.join(zipset, "carpeta_%02d" % (i % folders))
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(mean // 5, mean * 9 // 5)
        if i % 2 == 0:
            start = rng.randrange(len(corpus))
            data = (corpus[start:] + corpus)[:size]
            while len(data) < size:
                data += corpus[: size - len(data)]
            with open(os.path.join(folder, "texto_%04d.txt" % i), "wb") as f:
                f.write(data)
        else:
            write_random(os.path.join(folder, "datos_%04d.bin" % i), size, rng)
        total += size
    params = dict(params, zip_total_bytes=total)
    return params


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dest")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    if args.quick:
        params = {"big_bytes": 128 * MIB, "list_files": 2000, "zip_files": 100,
                  "zip_bytes": 50 * 1000 * 1000}
    else:
        params = {"big_bytes": 1024 * MIB, "list_files": 10000, "zip_files": 1000,
                  "zip_bytes": 500 * 1000 * 1000}
    marker = os.path.join(args.dest, "complete.json")
    if os.path.exists(marker):
        with open(marker) as f:
            done = json.load(f)
        if all(done.get(k) == v for k, v in params.items()):
            print(json.dumps(done))
            return 0
    if os.path.exists(args.dest):
        shutil.rmtree(args.dest)
    print("bench: generating data in %s" % args.dest, file=sys.stderr)
    done = make(args.dest, params)
    with open(marker, "w") as f:
        json.dump(done, f)
    print(json.dumps(done))
    return 0


if __name__ == "__main__":
    sys.exit(main())
