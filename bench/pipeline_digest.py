#!/usr/bin/env python3
"""Runs the pipeline digest over every pair and compares two digests.

  pipeline_digest.py run [--bin PATH] [-j JOBS] [--timeout S] [-o OUT] [-k WORD]
      Runs `pipeline_digest run INPUT OPTSET` for every pair that
      `pipeline_digest list` names, each in its own process with a time limit,
      and writes the lines sorted to OUT (default: digest.txt). A pair over
      the limit gets the line `INPUT OPTSET timeout`; a process that ends
      abnormally gets `INPUT OPTSET crash rc=CODE`. -k keeps only the pairs
      whose "INPUT OPTSET" text contains WORD (repeatable).

  pipeline_digest.py compare A B
      Prints every pair whose lines differ, both lines' status and hashes,
      and the counters that differ; exits 1 when anything differs.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import time

DEFAULT_BIN = os.path.join("build", "release", "bench", "pipeline_digest")


def run_pair(binary, pair, timeout):
    start = time.monotonic()
    try:
        proc = subprocess.run([binary, "run", *pair], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, text=True)
    except subprocess.TimeoutExpired:
        return f"{pair[0]} {pair[1]} timeout", time.monotonic() - start
    elapsed = time.monotonic() - start
    out = proc.stdout.strip()
    if proc.returncode != 0 or not out:
        return f"{pair[0]} {pair[1]} crash rc={proc.returncode}", elapsed
    return out, elapsed


def cmd_run(args):
    binary = os.path.abspath(args.bin)
    listing = subprocess.run([binary, "list"], stdout=subprocess.PIPE, check=True, text=True).stdout
    pairs = [tuple(line.split()) for line in listing.splitlines() if line.strip()]
    if args.keep:
        pairs = [p for p in pairs if any(k in " ".join(p) for k in args.keep)]
    start = time.monotonic()
    lines, times = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run_pair, binary, p, args.timeout): p for p in pairs}
        for fut in concurrent.futures.as_completed(futures):
            line, elapsed = fut.result()
            lines.append(line)
            times.append((elapsed, " ".join(futures[fut])))
    lines.sort()
    with open(args.output, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    bad = [line for line in lines if line.split()[2] in ("timeout", "crash")]
    times.sort(reverse=True)
    print(f"{len(lines)} pairs in {time.monotonic() - start:.1f} s, written to {args.output}", file=sys.stderr)
    print("slowest: " + ", ".join(f"{name} {t:.2f}s" for t, name in times[:5]), file=sys.stderr)
    for line in bad:
        print("  " + line, file=sys.stderr)
    return 0


def parse(path):
    pairs = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3:
                continue
            key = (parts[0], parts[1])
            status = parts[2]
            head = [status]
            counters = {}
            for tok in parts[3:]:
                name, eq, value = tok.partition("=")
                if eq:
                    counters[name] = value
                else:
                    head.append(tok)
            pairs[key] = (line.rstrip("\n"), head, counters)
    return pairs


def cmd_compare(args):
    a, b = parse(args.a), parse(args.b)
    differ = 0
    for key in sorted(set(a) | set(b)):
        name = " ".join(key)
        if key not in a or key not in b:
            differ += 1
            print(f"{name}: only in {args.a if key in a else args.b}")
            continue
        (la, ha, ca), (lb, hb, cb) = a[key], b[key]
        if la == lb:
            continue
        differ += 1
        hash_a = " ".join(ha + [f"report={ca['report']}"] if "report" in ca else ha)
        hash_b = " ".join(hb + [f"report={cb['report']}"] if "report" in cb else hb)
        print(f"{name}")
        print(f"    A: {hash_a}")
        print(f"    B: {hash_b}")
        if ha[0] != hb[0] and (not ca or not cb):
            continue  # a timeout or crash on one side: no counters to set against each other
        for counter in [k for k in ca if k != "report"] + [k for k in cb if k not in ca and k != "report"]:
            va, vb = ca.get(counter, "(absent)"), cb.get(counter, "(absent)")
            if va != vb:
                print(f"    {counter}: {va} -> {vb}")
    same = len(set(a) & set(b)) - sum(1 for k in set(a) & set(b) if a[k][0] != b[k][0])
    print(f"{differ} pairs differ, {same} identical ({len(a)} in A, {len(b)} in B)")
    return 1 if differ else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="cmd", required=True)
    run = sub.add_parser("run", help="digest every pair")
    run.add_argument("--bin", default=DEFAULT_BIN, help=f"the pipeline_digest program (default {DEFAULT_BIN})")
    run.add_argument("-j", "--jobs", type=int, default=4, help="pairs run at once (default 4)")
    run.add_argument("--timeout", type=float, default=20.0, help="seconds per pair (default 20)")
    run.add_argument("-o", "--output", default="digest.txt", help="output file (default digest.txt)")
    run.add_argument("-k", "--keep", action="append", help="run only pairs containing this text")
    cmp_ = sub.add_parser("compare", help="compare two digests")
    cmp_.add_argument("a")
    cmp_.add_argument("b")
    args = parser.parse_args()
    return cmd_run(args) if args.cmd == "run" else cmd_compare(args)


if __name__ == "__main__":
    sys.exit(main())
