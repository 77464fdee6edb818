#!/usr/bin/env python3
"""Worker reconnection on loopback: time from the relay peer coming back to
"started serving requests", with the backoff at its first step (1 s).
Throughput and CPU figures of the relay path are in bench/hops.py."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "worker"))

from harness import RELAY_BIN, TOKEN, Relay, Worker, worker_command  # noqa: E402
from pgserver import PgServer, pg_bindir  # noqa: E402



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

        times, attempts = reconnect_times(relay, w)
        print(f"reconnect after relay comes back (backoff at first step, 1 s): "
              f"mean {sum(times) / len(times):.3f} s, min {min(times):.3f} s, max {max(times):.3f} s "
              f"over {len(times)} rounds; the connection attempt itself: mean "
              f"{1000 * sum(attempts) / len(attempts):.1f} ms")
    finally:
        if w:
            w.stop()
        relay.close()
        pg.cleanup()


if __name__ == "__main__":
    main()
