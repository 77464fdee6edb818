"""The worker under harm from every side, a few rounds each: it must keep
serving, end what the harm cut, and hold no more memory, descriptors or
threads in its last round than in its first (a small margin for allocator
noise). No timing is asserted; waits are bounded so a hang fails."""

import pytest

import scenarios
from counts import held_steady
from procs import keyctl_usable, until


@pytest.fixture
def scenario(request):
    made = []

    def make(kind, *args):
        s = kind(*args)
        made.append(s)
        return s

    yield make
    for s in made:
        s.close()


def run(s, rng, cycles):
    """Runs the cycles; the counts of the first and the last, and the
    client-side failures summed."""
    seen, failures = [], {}
    for _ in range(cycles):
        c, failed = s.cycle(rng)
        assert s.alive(), "the worker ended"
        seen.append(c)
        for k, v in failed.items():
            failures[k] = failures.get(k, 0) + v
        print(c, failed)
    return seen[0], seen[-1], failures


def test_relay_restarts_under_pgbench(pg, rng, scenario):
    s = scenario(scenarios.RelayRestartsUnderPgbench, pg)
    first, last, _ = run(s, rng, 6)
    assert not held_steady(first, last), held_steady(first, last)
    # A cut session rolls its transaction back: the three balances still agree.
    accounts, branches, tellers = s.balances()
    assert accounts == branches == tellers


@pytest.mark.skipif(not scenarios.KUBECTL, reason="kubectl not installed")
def test_relay_restarts_under_kubectl_watch(rng, scenario):
    s = scenario(scenarios.RelayRestartsUnderWatch)
    first, last, _ = run(s, rng, 5)
    assert not held_steady(first, last), held_steady(first, last)


def test_database_restarts_under_sessions(pg, rng, scenario):
    s = scenario(scenarios.DatabaseRestartsUnderSessions, pg)
    first, last, _ = run(s, rng, 3)
    assert not held_steady(first, last), held_steady(first, last)


@pytest.mark.skipif(not scenarios.TINYPROXY, reason="tinyproxy not installed (scripts/install-deps.sh)")
def test_proxy_stops_under_sessions(pg, rng, scenario):
    s = scenario(scenarios.ProxyStopsUnderSessions, pg)
    first, last, failures = run(s, rng, 3)
    assert failures["sessions cut"] > 0  # the tunnel carried them
    assert not held_steady(first, last), held_steady(first, last)


def test_clients_drop_mid_result(pg, rng, scenario):
    s = scenario(scenarios.ClientDropsMidResult, pg)
    first, last, _ = run(s, rng, 4)
    assert not held_steady(first, last), held_steady(first, last)


def test_flood_of_streams_and_unfinished_heads(rng, scenario):
    s = scenario(scenarios.StreamFlood)
    before = scenarios.counts(s.pid)
    first, last, _ = run(s, rng, 3)
    # 300 unfinished heads of 60 KiB are 18 MiB; a worker that buffered the
    # oversized heads whole or kept per-stream memory would hold far more.
    bound = before.rss_kb + 128 * 1024
    assert s.peak.rss_kb < bound, f"peak {s.peak} from {before}"
    assert last.rss_kb < bound, f"after the floods {last}, before {before}"
    assert not held_steady(first, last, rss_margin_kb=bound), held_steady(first, last, rss_margin_kb=bound)
    # Once the streams are over, the worker hands what they used back.
    until(lambda: scenarios.counts(s.pid).rss_kb < before.rss_kb + 24 * 1024,
          f"RSS back near {before} (now {scenarios.counts(s.pid)})", 15)


def test_hostile_relay_answers(pg, rng, scenario):
    s = scenario(scenarios.HostileRelayAnswers, pg)
    before = scenarios.counts(s.pid)
    first, last, _ = run(s, rng, 2)
    # Answers are refused past 8 MiB: a worker that held them would grow by
    # hundreds of megabytes.
    bound = before.rss_kb + 64 * 1024
    assert s.peak.rss_kb < bound, f"peak {s.peak} from {before}"
    assert not held_steady(first, last), held_steady(first, last)


def test_request_heads_that_never_end_are_cut(rng, scenario):
    s = scenario(scenarios.SlowHeads)
    first, last, _ = run(s, rng, 2)
    assert not held_steady(first, last), held_steady(first, last)


def test_drain_sends_new_sessions_to_the_other_worker(pg, rng, scenario):
    s = scenario(scenarios.DrainWithTwoWorkers, pg)
    first, last, _ = run(s, rng, 3)
    assert not held_steady(first, last), held_steady(first, last)


@pytest.mark.skipif(not keyctl_usable("vx-chaos-probe"), reason="the kernel key ring (keyctl @u) is not usable here")
def test_hostile_api_answers_to_vx_oss(rng, scenario):
    s = scenario(scenarios.HostileAPI)
    peaks = [s.cycle(rng)[0] for _ in range(2)]
    print(peaks)
    # vx oss refuses answers past 8 MiB and nesting past 512 levels: holding
    # a 200 MB answer, or parsing 8 MB of "[", costs gigabytes.
    assert max(p.rss_kb for p in peaks) < 64 * 1024, peaks
