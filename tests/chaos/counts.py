"""What a process holds: resident memory, open descriptors, threads."""

import os
from dataclasses import dataclass


@dataclass(frozen=True)
class Counts:
    rss_kb: int
    fds: int
    threads: int

    def __str__(self):
        return f"rss {self.rss_kb / 1024:.1f} MB, fds {self.fds}, threads {self.threads}"


def counts(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return Counts(rss, len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task")))


def held_steady(first, last, rss_margin_kb=16 * 1024, fd_margin=2, thread_margin=1):
    """Whether last holds no more than first plus a small margin; the reason when not."""
    if last.rss_kb > first.rss_kb + rss_margin_kb:
        return f"RSS grew from {first.rss_kb} kB to {last.rss_kb} kB"
    if last.fds > first.fds + fd_margin:
        return f"descriptors grew from {first.fds} to {last.fds}"
    if last.threads > first.threads + thread_margin:
        return f"threads grew from {first.threads} to {last.threads}"
    return None
