#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and answers its prompts, for scripts
without a terminal of their own:

    answer_prompt.py [--answer PATTERN=KEYS]... -- command args...

Each time the output shows PATTERN (a regular expression) the KEYS are typed
(\\r is Enter); with no --answer, Enter is typed at the first "?" prompt.
The command's output is passed through; the exit status is the command's."""

import os
import pty
import re
import select
import sys
import time


def main(argv):
    answers = []
    while argv and argv[0] == "--answer":
        pattern, _, keys = argv[1].partition("=")
        answers.append((re.compile(pattern), keys.encode().decode("unicode_escape").encode()))
        argv = argv[2:]
    if not argv or argv[0] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    cmd = argv[1:]
    if not answers:
        answers = [(re.compile(r"\?"), b"\r")]
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)
    seen = ""
    pending = list(answers)
    deadline = time.time() + 300
    while True:
        r, _, _ = select.select([fd], [], [], 1.0)
        if time.time() > deadline:
            os.kill(pid, 9)
        if not r:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        sys.stdout.buffer.write(data)
        sys.stdout.flush()
        seen += data.decode("utf-8", "replace")
        if pending and pending[0][0].search(seen):
            os.write(fd, pending.pop(0)[1])
            seen = ""
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
