#!/usr/bin/env python3
"""Many idle Postgres sessions through one worker (bench/hops.py runs it;
`python3 bench/hops/idle_sessions.py` runs it alone).

Opens HOPS_IDLE_SESSIONS (default 10,000) sessions at once through the C++
relay front (bench/hops/relay_front.cpp) and one worker, each to the end
(startup, one query answered), and leaves them open. Prints the time to open
them all, the worker's resident memory and descriptors per open session, and
pgbench's latency through the same worker before and while they are open.

The database is a stand-in (below) that answers the startup and every query
with one row: ten thousand real PostgreSQL backends would need tens of GB, and
the figures here are the worker's, not the database's. Each process runs on
its own cores (taskset): stand-in, relay front, worker, clients."""

import asyncio
import json
import os
import re
import resource
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("VX_BUILD_DIR", os.path.join(ROOT, "build"))
BIN = os.path.join(BUILD, "bin")
os.environ.setdefault("VX_BIN", os.path.join(BIN, "vx"))
sys.path.insert(0, os.path.join(ROOT, "tests", "worker"))
import harness  # noqa: E402

SESSIONS = int(os.environ.get("HOPS_IDLE_SESSIONS", "10000"))
SECONDS = int(os.environ.get("HOPS_SECONDS", "5"))


# --- the database stand-in (run as `idle_sessions.py --standin`) -------------------------------------------------

def message(kind, body=b""):
    return kind + struct.pack("!I", 4 + len(body)) + body


READY = message(b"Z", b"I")
STARTUP_ANSWER = (message(b"R", struct.pack("!I", 0))
                  + b"".join(message(b"S", k + b"\0" + v + b"\0") for k, v in (
                      (b"server_version", b"15.0"), (b"server_encoding", b"UTF8"), (b"client_encoding", b"UTF8"),
                      (b"DateStyle", b"ISO, MDY"), (b"integer_datetimes", b"on"),
                      (b"standard_conforming_strings", b"on"), (b"TimeZone", b"UTC")))
                  + message(b"K", struct.pack("!II", 1, 2)) + READY)


def row_answer(values):
    """One row of int4 columns (None: NULL)."""
    desc = struct.pack("!H", len(values)) + b"".join(
        f"c{i}".encode() + b"\0" + struct.pack("!IHIhih", 0, 0, 23, 4, -1, 0) for i in range(len(values)))
    row = struct.pack("!H", len(values)) + b"".join(
        struct.pack("!i", -1) if v is None else struct.pack("!I", len(v)) + v for v in values)
    return message(b"T", desc) + message(b"D", row) + message(b"C", b"SELECT 1\0") + READY


# Every query gets one row holding 1; pgbench's look at the accounts table
# (name, partitioning, partitions) gets "no partitions".
ROW_ANSWER = row_answer([b"1"])
TABLE_ANSWER = row_answer([b"1", None, b"0"])


async def standin_session(r, w):
    try:
        while True:
            (n,) = struct.unpack("!I", await r.readexactly(4))
            body = await r.readexactly(n - 4)
            code = struct.unpack("!I", body[:4])[0]
            if code in (80877103, 80877104):  # SSL or GSS request: declined
                w.write(b"N")
                continue
            break
        w.write(STARTUP_ANSWER)
        while True:
            kind = await r.readexactly(1)
            (n,) = struct.unpack("!I", await r.readexactly(4))
            body = await r.readexactly(n - 4)
            if kind == b"X":
                break
            if kind == b"Q":
                w.write(TABLE_ANSWER if b"partstrat" in body else ROW_ANSWER)
                await w.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    w.close()


async def standin_main():
    server = await asyncio.start_server(standin_session, "127.0.0.1", 0, backlog=4096)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


# --- clients --------------------------------------------------------------------------------------------------

async def until_ready(r):
    while True:
        kind = await r.readexactly(1)
        (n,) = struct.unpack("!I", await r.readexactly(4))
        body = await r.readexactly(n - 4)
        if kind == b"E":
            raise RuntimeError(body.decode(errors="replace"))
        if kind == b"Z":
            return


async def open_session(port, sem):
    async with sem:
        r, w = await asyncio.open_connection("127.0.0.1", port)
        params = b"user\0bench\0database\0bench\0\0"
        w.write(struct.pack("!II", 8 + len(params), 196608) + params)
        await until_ready(r)
        w.write(message(b"Q", b"SELECT 1\0"))
        await until_ready(r)
        return r, w


async def open_all(port, n):
    # Connections being set up at once: enough to keep the worker's connect
    # threads busy without flooding the listen queues.
    sem = asyncio.Semaphore(512)
    t0 = time.monotonic()
    results = await asyncio.gather(*(open_session(port, sem) for _ in range(n)), return_exceptions=True)
    dt = time.monotonic() - t0
    errors = [x for x in results if isinstance(x, Exception)]
    return [x for x in results if not isinstance(x, Exception)], errors, dt


def pgbench_latency(port):
    r = subprocess.run(["pgbench", "-S", "-n", "-c", "1", "-T", str(SECONDS),
                        f"host=127.0.0.1 port={port} user=bench dbname=bench sslmode=disable"],
                       capture_output=True, text=True)
    m = re.search(r"latency average = ([0-9.]+) ms", r.stdout)
    if r.returncode != 0 or not m:
        print(f"  pgbench failed: {(r.stderr or r.stdout).strip()[-300:]}")
        return 0.0
    return float(m.group(1))


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def cpus():
    return sorted(os.sched_getaffinity(0))


def measure(standin_cpus, front_cpus, worker_cpus, client_cpus):
    """Runs the measurement with each process on the given cores; returns the
    figures, or None when it cannot run here."""
    front_bin = os.path.join(BIN, "relay_front")
    if not os.path.exists(front_bin) or not os.path.exists(harness.RELAY_BIN) or harness.worker_command() is None:
        print("idle sessions: skipped (build, then scripts/setup-peers.sh)")
        return None
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = SESSIONS + 256
    if hard < need:
        print(f"idle sessions: skipped (open-file limit {hard} is below {need})")
        return None
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, need), hard))
    layout = {"stand-in": standin_cpus, "relay front": front_cpus, "worker": worker_cpus, "clients": client_cpus}
    print("idle sessions layout: " + ", ".join(f"{k} on CPU {','.join(map(str, v))}" for k, v in layout.items()))
    mine = os.sched_getaffinity(0)
    os.sched_setaffinity(0, client_cpus)

    def pin(name):
        return ["taskset", "-c", ",".join(map(str, layout[name]))]

    procs = []
    figures = {}
    try:
        standin = subprocess.Popen(pin("stand-in") + [sys.executable, os.path.abspath(__file__), "--standin"],
                                   stdout=subprocess.PIPE, text=True)
        procs.append(standin)
        db_port = int(standin.stdout.readline())
        front = subprocess.Popen(pin("relay front") + [front_bin, "--threads", str(len(front_cpus)), "--max-streams",
                                                       str(SESSIONS + 1000)], stdout=subprocess.PIPE, text=True)
        procs.append(front)
        info = json.loads(front.stdout.readline())
        relay = subprocess.Popen([harness.RELAY_BIN, "-token", harness.TOKEN, "-advertise-id", info["peer"],
                                  "-advertise-addr", info["addr"]], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        procs.append(relay)
        ports = json.loads(relay.stdout.readline())
        conninfo = f"host=127.0.0.1 port={db_port} user=bench dbname=bench sslmode=disable"
        w = harness.Worker(["--worker-token", harness.TOKEN, "--relay-url", f"http://127.0.0.1:{ports['connect']}/",
                            "--postgres", "bench=" + conninfo],
                           env={"VX_WORKER_THREADS": str(len(worker_cpus))}, prefix=pin("worker"))
        procs.append(w)
        w.wait_for("started serving requests", timeout=60)
        pid = w.proc.pid

        async def run():
            warm, _, _ = await open_all(info["pg"], 10)
            for _, wr in warm:
                wr.close()
            await asyncio.sleep(1.5)  # past the idle trim
            base_rss, base_fds = rss_kb(pid), fds(pid)
            lat_before = await asyncio.to_thread(pgbench_latency, info["pg"])
            sessions, errors, dt = await open_all(info["pg"], SESSIONS)
            await asyncio.sleep(1.5)
            rss, nfds = rss_kb(pid), fds(pid)
            lat_during = await asyncio.to_thread(pgbench_latency, info["pg"])
            n = len(sessions)
            print(f"{n:,} of {SESSIONS:,} sessions open in {dt:.1f} s ({n / dt:,.0f} per second)"
                  + (f"; {len(errors)} failed, first: {errors[0]!r}" if errors else ""))
            if n:
                print(f"worker RSS {base_rss / 1024:.1f} MB idle, {rss / 1024:.1f} MB with them open: "
                      f"{(rss - base_rss) / n:.1f} KiB per session; descriptors {base_fds} -> {nfds}: "
                      f"{(nfds - base_fds) / n:.2f} per session")
            print(f"pgbench -S, 1 client, latency through the same worker: {lat_before:.3f} ms without them, "
                  f"{lat_during:.3f} ms beside them")
            if n and lat_before:
                print(f"ratio idle sessions, latency beside {n:,} open / without: {lat_during / lat_before:.2f}")
            figures.update(wanted=SESSIONS, open=n, seconds=dt, kib_per_session=(rss - base_rss) / max(n, 1),
                           fds_per_session=(nfds - base_fds) / max(n, 1), latency_ms=(lat_before, lat_during))
            for _, wr in sessions:
                wr.close()

        asyncio.run(run())
    finally:
        for p in reversed(procs):
            proc = p.proc if hasattr(p, "proc") else p
            proc.kill()
            proc.wait()
        os.sched_setaffinity(0, mine)
    return figures


def main():
    mine = sorted(os.sched_getaffinity(0))
    if len(mine) < 5:
        print(f"idle sessions: refused (needs 5 CPUs for its layout, may use {len(mine)})")
        return
    with open("/proc/loadavg") as f:
        print("load average: " + " ".join(f.read().split()[:3]))
    # stand-in | front | worker | clients
    measure(mine[0:1], mine[1:2], mine[2:3], mine[4:5])


if __name__ == "__main__":
    if sys.argv[1:] == ["--standin"]:
        resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
        asyncio.run(standin_main())
    else:
        main()
