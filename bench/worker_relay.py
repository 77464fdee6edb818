#!/usr/bin/env python3
"""Worker figures on loopback, printed as lines of text:
- time from the relay peer coming back to "started serving requests", with
  the backoff at its first step (1 s);
- pgbench -S transactions per second, 8 clients, through the relay and direct;
- throughput of a 1 GB COPY ... TO STDOUT through the relay and direct.
Path through the relay: client -> Go test relay (Postgres front end, go-libp2p)
-> libp2p/TLS/yamux -> worker -> PostgreSQL."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "worker"))

from harness import RELAY_BIN, TOKEN, Relay, Worker, worker_command  # noqa: E402
from pgserver import PgServer, pg_bindir  # noqa: E402

COPY_ROWS = int(os.environ.get("VX_BENCH_COPY_ROWS", "1000000"))  # 1000 bytes per row
PGBENCH_SECONDS = os.environ.get("VX_BENCH_PGBENCH_SECONDS", "10")


def reconnect_times(relay, w, rounds=5):
    """Seconds from the relay's restart to serving, and of the successful
    attempt itself (its "attempting" line to "started serving requests")."""
    out, attempts = [], []
    for i in range(rounds):
        served = w.count("started serving requests")
        failed = w.count("failed to reconnect due to the following error")
        relay.stop_relay()
        w.wait_for("failed to reconnect due to the following error", count=failed + 1)
        t0 = time.time()
        relay.start_relay()
        w.wait_for("started serving requests", count=served + 1, timeout=60)
        out.append(time.time() - t0)
        attempts.append(w.last_time("started serving requests") - w.last_time("attempting to connect"))
    return out, attempts


def pgbench(conn, clients=8):
    r = subprocess.run(["pgbench", "-S", "-n", "-c", str(clients), "-j", str(clients), "-T", PGBENCH_SECONDS, conn],
                       capture_output=True, text=True, check=True)
    m = re.search(r"tps = ([0-9.]+)", r.stdout)
    return float(m.group(1))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def copy_rate(conn):
    sql = f"COPY (SELECT repeat('x', 999) FROM generate_series(1, {COPY_ROWS})) TO STDOUT"
    t0 = time.time()
    with open(os.devnull, "w") as null:
        subprocess.run(["psql", "-X", "-q", conn, "-c", sql], stdout=null, check=True)
    dt = time.time() - t0
    return COPY_ROWS * 1000 / dt / 1e6, dt


def main():
    if worker_command() is None or not os.path.exists(RELAY_BIN) or pg_bindir() is None:
        print("worker_relay: skipped (needs the worker binary, the Go test peer and PostgreSQL)")
        return
    pg = PgServer()
    pg.start()
    relay = Relay()
    w = None
    try:
        direct = pg.conninfo()
        w = Worker(["--worker-token", TOKEN, "--relay-url", relay.connect_url, "--postgres", "bench=" + direct])
        w.wait_for("started serving requests")
        via = f"host=127.0.0.1 port={relay.pg_port} user=bench dbname=bench sslmode=disable"

        times, attempts = reconnect_times(relay, w)
        print(f"reconnect after relay comes back (backoff at first step, 1 s): "
              f"mean {sum(times) / len(times):.3f} s, min {min(times):.3f} s, max {max(times):.3f} s "
              f"over {len(times)} rounds; the connection attempt itself: mean "
              f"{1000 * sum(attempts) / len(attempts):.1f} ms")

        subprocess.run(["pgbench", "-i", "-q", "-s", "10", direct], check=True, capture_output=True)
        for clients in (8, 1):
            tps_direct = pgbench(direct, clients)
            cpu0, relay_cpu0 = cpu_seconds(w.proc.pid), cpu_seconds(relay.proc.pid)
            tps_relay = pgbench(via, clients)
            worker_cpu = (cpu_seconds(w.proc.pid) - cpu0) / float(PGBENCH_SECONDS)
            relay_cpu = (cpu_seconds(relay.proc.pid) - relay_cpu0) / float(PGBENCH_SECONDS)
            print(f"pgbench -S, {clients} client(s), {PGBENCH_SECONDS} s: direct {tps_direct:.0f} tps "
                  f"({1e6 * clients / tps_direct:.0f} us per transaction and client), through relay {tps_relay:.0f} "
                  f"tps ({1e6 * clients / tps_relay:.0f} us) ({100 * tps_relay / tps_direct:.0f}% of direct); "
                  f"worker busy {100 * worker_cpu:.0f}% of one core ({1e6 * worker_cpu / tps_relay:.0f} us CPU per "
                  f"transaction), Go test relay {1e6 * relay_cpu / tps_relay:.0f} us CPU per transaction")

        mb_direct, t_direct = copy_rate(direct)
        mb_relay, t_relay = copy_rate(via)
        print(f"COPY TO STDOUT of {COPY_ROWS * 1000 / 1e9:.2f} GB: direct {mb_direct:.0f} MB/s ({t_direct:.1f} s), "
              f"through relay {mb_relay:.0f} MB/s ({t_relay:.1f} s) ({100 * mb_relay / mb_direct:.0f}% of direct)")
    finally:
        if w:
            w.stop()
        relay.close()
        pg.cleanup()


if __name__ == "__main__":
    main()
