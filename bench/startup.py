#!/usr/bin/env python3
"""Start-up time: whole-process wall time of `vx --version` and `vx settings list`
next to /bin/true, measured in the same run (median of many runs)."""
import os
import statistics
import subprocess
import sys
import time

RUNS = int(os.environ.get("STARTUP_RUNS", "300"))


def find_vx():
    if os.environ.get("VX_BIN"):
        return os.environ["VX_BIN"]
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "build", "bin", "vx")


def measure(argv):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VX_")}
    devnull = subprocess.DEVNULL
    for _ in range(20):  # warm the page cache
        subprocess.run(argv, stdout=devnull, stderr=devnull, env=env)
    times = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        subprocess.run(argv, stdout=devnull, stderr=devnull, env=env)
        times.append((time.perf_counter() - t0) * 1000)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.9)]


def main():
    vx = find_vx()
    if not os.path.exists(vx):
        print(f"startup: {vx} not built", file=sys.stderr)
        return 1
    cases = [("/bin/true", ["/bin/true"]), ("vx --version", [vx, "--version"]),
             ("vx settings list", [vx, "settings", "list"])]
    results = {name: measure(argv) for name, argv in cases}
    base = results["/bin/true"][0]
    print(f"{'command':<20}{'median ms':>12}{'p90 ms':>10}{'minus true':>12}")
    for name, (med, p90) in results.items():
        print(f"{name:<20}{med:>12.2f}{p90:>10.2f}{med - base:>12.2f}")
    libs = subprocess.run(["ldd", vx], capture_output=True, text=True).stdout.count("=>")
    print(f"shared libraries loaded at start: {libs}")
    print(f"ratio vx --version / /bin/true (median): {results['vx --version'][0] / base:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
