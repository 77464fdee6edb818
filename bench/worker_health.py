#!/usr/bin/env python3
"""What counting costs on the relay path: pgbench -S through the worker with
and without --health-address, in one run, rounds taken in turn and in mirrored
order (off, on, on, off, off, on, ...) so that a machine whose load drifts
during the run weighs on both alike. With the address set,
a scraper reads /metrics, /readyz and /healthz every 0.5 s during the run (a
real Prometheus scrapes every 15 s or so). Printed per round and as means:
transactions per second and the worker's CPU time per transaction; then the
same for a 1 GB COPY (bytes are counted per chunk).
Path: pgbench -> Go test relay -> libp2p/TLS/yamux -> worker -> PostgreSQL."""

import os
import re
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "worker"))

from harness import RELAY_BIN, TOKEN, Relay, Worker, worker_command  # noqa: E402
from pgserver import PgServer, free_port, pg_bindir  # noqa: E402

SECONDS = os.environ.get("VX_BENCH_PGBENCH_SECONDS", "10")
ROUNDS = int(os.environ.get("VX_BENCH_HEALTH_ROUNDS", "3"))
COPY_ROWS = int(os.environ.get("VX_BENCH_COPY_ROWS", "1000000"))  # 1000 bytes per row
CLIENTS = 8


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Scraper(threading.Thread):
    def __init__(self, addr):
        super().__init__(daemon=True)
        self.addr, self.stop, self.scrapes = addr, threading.Event(), 0

    def run(self):
        while not self.stop.wait(0.5):
            for path in ("/metrics", "/readyz", "/healthz"):
                with urllib.request.urlopen(f"http://{self.addr}{path}", timeout=5) as r:
                    r.read()
            self.scrapes += 1


def one_round(relay, conninfo, health, work):
    """Runs work(via) through a fresh worker; returns (result, worker CPU s, scrapes)."""
    args = ["--worker-token", TOKEN, "--relay-url", relay.connect_url, "--postgres", "bench=" + conninfo]
    addr = None
    if health:
        addr = f"127.0.0.1:{free_port()}"
        args += ["--health-address", addr]
    w = Worker(args)
    scraper = None
    try:
        w.wait_for("started serving requests")
        via = f"host=127.0.0.1 port={relay.pg_port} user=bench dbname=bench sslmode=disable"
        subprocess.run(["psql", "-X", "-q", via, "-c", "select 1"], check=True, capture_output=True)  # warm
        if addr:
            scraper = Scraper(addr)
            scraper.start()
        cpu0 = cpu_seconds(w.proc.pid)
        result = work(via)
        cpu = cpu_seconds(w.proc.pid) - cpu0
        if scraper:
            scraper.stop.set()
            scraper.join()
        return result, cpu, scraper.scrapes if scraper else 0
    finally:
        w.stop()


def pgbench(via):
    r = subprocess.run(["pgbench", "-S", "-n", "-c", str(CLIENTS), "-j", str(CLIENTS), "-T", SECONDS, via],
                       capture_output=True, text=True, check=True)
    return float(re.search(r"tps = ([0-9.]+)", r.stdout).group(1))


def copy_out(via):
    sql = f"COPY (SELECT repeat('x', 999) FROM generate_series(1, {COPY_ROWS})) TO STDOUT"
    t0 = time.time()
    with open(os.devnull, "w") as null:
        subprocess.run(["psql", "-X", "-q", via, "-c", sql], stdout=null, check=True)
    return COPY_ROWS * 1000 / (time.time() - t0) / 1e6


def mean(xs):
    return sum(xs) / len(xs)


def main():
    if worker_command() is None or not os.path.exists(RELAY_BIN) or pg_bindir() is None:
        print("worker_health: skipped (needs the worker binary, the Go test peer and PostgreSQL)")
        return
    pg = PgServer()
    pg.start()
    relay = Relay()
    try:
        direct = pg.conninfo()
        subprocess.run(["pgbench", "-i", "-q", "-s", "10", direct], check=True, capture_output=True)
        tps = {False: [], True: []}
        cpu_us = {False: [], True: []}
        for i in range(ROUNDS):
            for health in ((False, True) if i % 2 == 0 else (True, False)):
                t, cpu, scrapes = one_round(relay, direct, health, pgbench)
                tps[health].append(t)
                cpu_us[health].append(1e6 * cpu / (t * float(SECONDS)))
                print(f"round {i + 1}, health address {'on ' if health else 'off'}: {t:.0f} tps, worker "
                      f"{cpu_us[health][-1]:.1f} us CPU per transaction" + (f", {scrapes} scrapes" if health else ""))
        off, on = mean(tps[False]), mean(tps[True])
        print(f"pgbench -S, {CLIENTS} clients, {SECONDS} s x {ROUNDS} rounds each: without health address "
              f"{off:.0f} tps ({mean(cpu_us[False]):.1f} us worker CPU per transaction), with it {on:.0f} tps "
              f"({mean(cpu_us[True]):.1f} us); with/without {100 * on / off:.1f}%")

        rate = {False: [], True: []}
        for i in range(ROUNDS):
            for health in ((False, True) if i % 2 == 0 else (True, False)):
                r, _, _ = one_round(relay, direct, health, copy_out)
                rate[health].append(r)
        off, on = mean(rate[False]), mean(rate[True])
        print(f"COPY TO STDOUT of {COPY_ROWS * 1000 / 1e9:.2f} GB x {ROUNDS} rounds each: without health address "
              f"{off:.0f} MB/s, with it {on:.0f} MB/s; with/without {100 * on / off:.1f}%")
    finally:
        relay.close()
        pg.cleanup()


if __name__ == "__main__":
    main()
