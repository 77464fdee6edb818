#!/usr/bin/env python3
"""`vx pg proxy` against its ceiling, in one run on the local stand-in service:
pgbench -S through the proxy (plain TCP to it, TLS with the in-memory
certificate from it to the relay's Postgres front) divided by pgbench -S with
libpq's own TLS client certificate (`vx pg credentials` files) straight to the
relay's front; 1 and 8 clients. Everything behind the front (relay, worker,
database) is shared by both. Each process is pinned to its own cores; the
proxy's CPU time per transaction is read from /proc."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "pgproxy"))
sys.path.insert(0, os.path.join(ROOT, "tests", "standin", "service"))
import standin_service  # noqa: E402
from procs import keyctl_usable  # noqa: E402
from proxy_env import DB, make_user, start_worker  # noqa: E402

SECONDS = int(os.environ.get("PG_PROXY_BENCH_SECONDS", "10"))
ROUNDS = 3


def cores():
    """Distinct cores for pgbench, the proxy, the relay, the worker and the database."""
    have = sorted(os.sched_getaffinity(0))
    if len(have) < 11:
        return None
    return {"pgbench": have[0:3], "proxy": have[3:5], "relay": have[5:7], "worker": have[7:8],
            "postgres": have[8:11]}


def pin(pid, cpus):
    subprocess.run(["taskset", "-a", "-p", "-c", ",".join(map(str, cpus)), str(pid)], capture_output=True,
                   check=True)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pgbench(dsn, clients, cpus):
    r = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), "pgbench", "-n", "-S", "-c", str(clients), "-j",
                        str(min(clients, len(cpus))), "-T", str(SECONDS), dsn], capture_output=True, text=True,
                       timeout=SECONDS + 120)
    if r.returncode != 0:
        raise RuntimeError("pgbench failed: " + r.stdout + r.stderr)
    tps = float(re.search(r"tps = ([\d.]+) \(without initial connection time\)", r.stdout).group(1))
    done = int(re.search(r"number of transactions actually processed: (\d+)", r.stdout).group(1))
    return tps, done


def main():
    vx = os.environ.get("VX_BIN") or os.path.join(ROOT, "build", "bin", "vx")
    missing = standin_service.missing_pieces()
    missing += [p for p in ("pgbench", "taskset") if shutil.which(p) is None]
    if not os.path.exists(vx):
        missing.append(vx)
    if not keyctl_usable("vx-pgbench-probe"):
        missing.append("a usable kernel key ring")
    plan = cores()
    if plan is None:
        missing.append("11 cores to pin to")
    if missing:
        print("pg_proxy: skipped (needs " + ", ".join(missing) + ")")
        return
    work = tempfile.mkdtemp(prefix="vx-pgproxy-bench-")
    svc = standin_service.StandinService(os.path.join(work, "standin"))
    worker = user = proxy = None
    try:
        svc.start()
        worker = start_worker(vx, svc, work)
        user = make_user(vx, svc)
        pin(next(p.pid for p in svc._procs if p.args[0] == standin_service.RELAY_BIN), plan["relay"])
        pin(worker.pid, plan["worker"])
        postmaster = int(open(os.path.join(svc.pg.data, "postmaster.pid")).readline())
        pin(postmaster, plan["postgres"])
        proxy = user.proxy()
        pin(proxy.proc.pid, plan["proxy"])
        r = subprocess.run(["pgbench", "-i", "-q", "-s", "1", proxy.dsn()], capture_output=True, text=True,
                           timeout=300)
        if r.returncode != 0:
            raise RuntimeError("pgbench -i failed: " + r.stderr)
        creds = user.run("pg", *user.relay_flags(), "credentials", "--database", DB).stderr.strip()
        direct = creds.splitlines()[-1].strip('"') + " connect_timeout=20"

        print("pgbench -S for %ds per run, best of %d; load: %s" % (SECONDS, ROUNDS, os.getloadavg()))
        print("%-8s %14s %14s %8s %22s" % ("clients", "direct TLS tps", "via proxy tps", "ratio",
                                            "proxy CPU per txn"))
        for clients in (1, 8):
            best_direct = best_proxy = 0.0
            cpu_per_txn = []
            for _ in range(ROUNDS):
                best_direct = max(best_direct, pgbench(direct, clients, plan["pgbench"])[0])
                before = cpu_seconds(proxy.proc.pid)
                tps, done = pgbench(proxy.dsn(), clients, plan["pgbench"])
                cpu_per_txn.append((cpu_seconds(proxy.proc.pid) - before) / max(done, 1))
                best_proxy = max(best_proxy, tps)
            ratio = best_proxy / best_direct
            print("%-8d %14.0f %14.0f %8.3f %19.1f us" % (clients, best_direct, best_proxy, ratio,
                                                          1e6 * min(cpu_per_txn)))
            print("ratio pg proxy / direct TLS, pgbench -S, %d client%s: %.3f (target >= 0.95)" %
                  (clients, "" if clients == 1 else "s", ratio))
    finally:
        if proxy:
            proxy.stop()
        if user:
            user.cleanup()
        if worker:
            worker.terminate()
            worker.wait(timeout=30)
        svc.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
