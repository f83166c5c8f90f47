#!/usr/bin/python3
"""Runs every golden case with each driver and compares its transcript with
the recorded one, printing the first differing line of each failing case; or
records the transcripts.

    check.py --runner GOLDEN_RUN --drivers host image [--cases F] [--expected F]
    check.py --runner GOLDEN_RUN --image PATH --record F
    check.py --runner GOLDEN_RUN --drivers host --only 0042 --show   # one transcript

The cases are one JSON document a line (cases.jsonl.xz); the expectations one
text file (expected.txt.xz) of "case NNNN" sections, one per case.
"""

import argparse
import concurrent.futures
import json
import lzma
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def read_cases(path):
    with lzma.open(path, "rb") as f:
        lines = [line for line in f.read().split(b"\n") if line.strip()]
    return [(json.loads(line)["case"], line) for line in lines]


def read_expected(path):
    sections = {}
    name = None
    with lzma.open(path, "rt") as f:
        for line in f:
            if line.startswith("case "):
                name = line[5:].strip()
                sections[name] = []
            else:
                sections[name].append(line)
    return {k: "".join(v) for k, v in sections.items()}


def run(runner, case, driver_args):
    r = subprocess.run([runner] + driver_args + ["-"], input=case, capture_output=True)
    if r.returncode != 0:
        return None, r.stderr.decode(errors="replace").strip() or f"exit {r.returncode}"
    return r.stdout.decode(), None


def first_difference(want, got):
    a, b = want.splitlines(), got.splitlines()
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "(end of transcript)"
        y = b[i] if i < len(b) else "(end of transcript)"
        if x != y:
            return i + 1, x, y
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--drivers", nargs="*", default=[])
    ap.add_argument("--image", help="run the given Tallyman image")
    ap.add_argument("--cases", default=os.path.join(HERE, "cases.jsonl.xz"))
    ap.add_argument("--expected", default=os.path.join(HERE, "expected.txt.xz"))
    ap.add_argument("--record", help="write the transcripts to this file instead of comparing")
    ap.add_argument("--only", nargs="*", help="these cases only")
    ap.add_argument("--show", action="store_true", help="print the transcripts")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    args = ap.parse_args()

    if not os.access(args.runner, os.X_OK):
        sys.exit(f"no runner at {args.runner} (build golden_run_32 / golden_run_64 first)")
    cases = read_cases(args.cases)
    if args.only:
        cases = [c for c in cases if c[0] in args.only]
    if not cases:
        sys.exit(f"no cases in {args.cases}")
    drivers = [("image " + args.image, ["--image", args.image])] if args.image else []
    drivers += [(d, ["--driver", d]) for d in args.drivers]
    if not drivers:
        sys.exit("no driver given (--drivers or --image)")
    if args.record and len(drivers) != 1:
        sys.exit("record with exactly one driver")

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = [(name, case, pool.submit(run, args.runner, text, dargs))
                for name, dargs in drivers for case, text in cases]
        results = [(name, case, job.result()) for name, case, job in jobs]

    expected = {} if args.record or args.show else read_expected(args.expected)
    failures = 0
    recorded = []
    for name, case, (got, error) in results:
        if error is not None:
            print(f"case {case} [{name}]: runner failed: {error}")
            failures += 1
            continue
        if args.show:
            print(f"case {case} [{name}]\n{got}", end="")
            continue
        if args.record:
            recorded.append(f"case {case}\n{got}")
            continue
        want = expected.get(case)
        if want is None:
            print(f"case {case} [{name}]: nothing recorded")
            failures += 1
            continue
        diff = first_difference(want, got)
        if diff:
            line, x, y = diff
            print(f"case {case} [{name}]: transcript line {line} differs\n"
                  f"  recorded: {x}\n  now:      {y}")
            failures += 1
    if args.show:
        return
    if args.record and not failures:
        with open(args.record, "wb") as f:
            f.write(lzma.compress("".join(recorded).encode(), preset=9))
    total = len(results)
    verb = "recorded" if args.record else "match the recorded transcripts"
    print(f"{total - failures} of {total} case runs {verb} ({len(cases)} cases; "
          f"drivers: {', '.join(n for n, _ in drivers)})")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
