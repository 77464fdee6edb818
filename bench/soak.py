#!/usr/bin/env python3
"""Soak of the worker: the chaos scenarios of tests/chaos in a loop for some
minutes, printing after every cycle the worker's RSS, descriptors and
threads and what failed, and at the end the first and last counts of each.

    VX_BIN=build/bin/vx VX_WORKER_DRIVER=build/bin/vx_worker_driver \\
        python3 bench/soak.py --minutes 5 [--only pgbench,watch,database,drops,flood] [--seed N]

Each scenario runs in turn for its share of the time against its own worker.
Not part of make test."""

import argparse
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "chaos"))
import scenarios  # noqa: E402
from counts import held_steady  # noqa: E402

KINDS = {
    "pgbench": (scenarios.RelayRestartsUnderPgbench, True),
    "watch": (scenarios.RelayRestartsUnderWatch, False),
    "database": (scenarios.DatabaseRestartsUnderSessions, True),
    "drops": (scenarios.ClientDropsMidResult, True),
    "flood": (scenarios.StreamFlood, False),
}


def soak(name, kind, needs_pg, pg, rng, seconds):
    s = kind(pg) if needs_pg else kind()
    rows, errors = [], 0
    try:
        start = time.monotonic()
        print(f"{name}: start {scenarios.counts(s.pid)}", flush=True)
        while time.monotonic() - start < seconds:
            t = time.monotonic()
            try:
                c, failed = s.cycle(rng)
            except AssertionError as e:
                errors += 1
                c, failed = scenarios.counts(s.pid), {"error": str(e).splitlines()[0][:80]}
            if not s.alive():
                print(f"{name}: the worker ended", flush=True)
                errors += 1
                break
            rows.append(c)
            extra = " ".join(f"{k}={v}" for k, v in failed.items())
            print(f"{name} {len(rows):4d} t={time.monotonic() - start:6.1f}s {time.monotonic() - t:5.1f}s/cycle "
                  f"rss={c.rss_kb / 1024:6.1f}MB fds={c.fds:3d} threads={c.threads:3d} {extra}", flush=True)
        # What the worker keeps once the harm is over (it trims its heap after a
        # second without sessions).
        time.sleep(2)
        quiet = scenarios.counts(s.pid) if s.alive() else None
    finally:
        s.close()
    if rows:
        verdict = held_steady(rows[0], rows[-1]) or "held"
        print(f"{name}: {len(rows)} cycles, {errors} failed; first {rows[0]}; last {rows[-1]}: {verdict}; "
              f"after 2 s quiet {quiet}", flush=True)
    return errors


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--minutes", type=float, default=5)
    ap.add_argument("--only", default=",".join(KINDS), help="comma-separated: " + ",".join(KINDS))
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    need = scenarios.missing()
    if need:
        print("missing: " + ", ".join(need), file=sys.stderr)
        return 2
    chosen = [n for n in args.only.split(",") if n]
    if not scenarios.KUBECTL:
        chosen = [n for n in chosen if n != "watch"]
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print(f"seed {seed}", flush=True)
    rng = random.Random(seed)
    pg = scenarios.PgServer()
    pg.start()
    errors = 0
    try:
        for n in chosen:
            kind, needs_pg = KINDS[n]
            errors += soak(n, kind, needs_pg, pg, rng, args.minutes * 60 / len(chosen))
    finally:
        pg.cleanup()
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
