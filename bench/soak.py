#!/usr/bin/env python3
"""Soak of the worker: the chaos scenarios of tests/chaos in a loop for some
minutes, printing after every cycle the worker's RSS, descriptors and
threads and what failed, and at the end the first and last counts of each;
the same counts over time are drawn as a PNG (--png, matplotlib from
bench/requirements.txt).

    VX_BIN=build/bin/vx VX_WORKER_DRIVER=build/bin/vx_worker_driver \\
        python3 bench/soak.py --minutes 5 [--only pgbench,watch,...] [--seed N] [--png soak.png]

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
    "slowheads": (scenarios.SlowHeads, False),
    "hostile": (scenarios.HostileRelayAnswers, True),
    "drain": (scenarios.DrainWithTwoWorkers, True),
}


def draw(series, path):
    """RSS, descriptors and threads of each scenario's worker over its time."""
    try:
        import matplotlib
    except ImportError:
        print("no chart: matplotlib is not installed (pip install -r bench/requirements.txt)", file=sys.stderr)
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(3, 1, sharex=True, figsize=(10, 8))
    for name, points in series.items():
        t = [p[0] for p in points]
        axes[0].plot(t, [p[1].rss_kb / 1024 for p in points], marker=".", label=name)
        axes[1].plot(t, [p[1].fds for p in points], marker=".", label=name)
        axes[2].plot(t, [p[1].threads for p in points], marker=".", label=name)
    for ax, label in zip(axes, ("RSS (MB)", "descriptors", "threads")):
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
    axes[0].legend(loc="upper left", fontsize="small")
    axes[2].set_xlabel("seconds into the scenario")
    fig.suptitle("vx worker under the chaos scenarios")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    print(f"chart: {path}", flush=True)


def soak(name, kind, needs_pg, pg, rng, seconds, points):
    s = kind(pg) if needs_pg else kind()
    rows, errors = [], 0
    try:
        start = time.monotonic()
        points.append((0.0, scenarios.counts(s.pid)))
        print(f"{name}: start {points[-1][1]}", flush=True)
        while time.monotonic() - start < seconds:
            t = time.monotonic()
            try:
                c, failed = s.cycle(rng)
            except AssertionError as e:
                errors += 1
                c, failed = scenarios.counts(s.pid), {"error": (str(e).splitlines() or [repr(e)])[0][:80]}
            if not s.alive():
                print(f"{name}: the worker ended", flush=True)
                errors += 1
                break
            rows.append(c)
            points.append((time.monotonic() - start, c))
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
    ap.add_argument("--png", default="soak.png", help="where the chart goes (empty: none)")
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
    series = {}
    try:
        for n in chosen:
            kind, needs_pg = KINDS[n]
            series[n] = []
            errors += soak(n, kind, needs_pg, pg, rng, args.minutes * 60 / len(chosen), series[n])
    finally:
        pg.cleanup()
        if args.png and any(series.values()):
            draw(series, args.png)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
