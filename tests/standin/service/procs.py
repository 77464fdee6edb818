"""Process helpers shared by the integration-test harnesses: a free loopback
port, waiting for a condition or for a port nobody holds, collecting a
child's log lines as they come, reading or running a child on a
pseudo-terminal (answering its prompts), ending a browser's process group,
and whether the kernel key ring may be used. Import by path:
    sys.path.insert(0, "<repo>/tests/standin/service"); import procs"""

import os
import re
import select
import signal
import shutil
import socket
import subprocess
import threading
import time
import uuid


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_free(port):
    """Nobody listens there (connections of earlier tests may linger in TIME_WAIT)."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def wait_port_free(port, timeout=120):
    """Waits until nobody holds port: a fixed port (the sign-in callback's)
    may be held by another run on this machine for a while."""
    until(lambda: port_free(port), f"port {port} to be free", timeout=timeout)


def until(cond, what, timeout=30):
    """Polls cond() until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = cond()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class LineLog:
    """The lines of a child's stream (stderr unless told otherwise), read by
    a thread as they come, with their arrival times."""

    def __init__(self, proc, stream=None):
        self.proc = proc
        self.lines = []
        self.times = []
        self._eof = False
        self._cv = threading.Condition()
        threading.Thread(target=self._read, args=(stream or proc.stderr,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self._cv:
                self.lines.append(line.rstrip("\n"))
                self.times.append(time.time())
                self._cv.notify_all()
        with self._cv:
            self._eof = True
            self._cv.notify_all()

    def count(self, pattern):
        with self._cv:
            return sum(1 for l in self.lines if re.search(pattern, l))

    def wait_for(self, pattern, count=1, timeout=30):
        """Waits for count lines matching pattern; fails early once the child
        has ended and all it wrote has been read."""
        deadline = time.time() + timeout
        with self._cv:
            while sum(1 for l in self.lines if re.search(pattern, l)) < count:
                left = deadline - time.time()
                if left <= 0 or (self._eof and self.proc.poll() is not None):
                    raise AssertionError(f"no {count} line(s) matching {pattern!r} in:\n" + "\n".join(self.lines))
                self._cv.wait(min(left, 0.2))

    def drain(self, timeout=10):
        """Waits until the reader has read all the child wrote (its end of
        the stream), so log() holds the last lines of an ended child."""
        deadline = time.time() + timeout
        with self._cv:
            while not self._eof and time.time() < deadline:
                self._cv.wait(0.1)

    def finish(self, timeout=60):
        """Waits for the child to end; its exit code. The log is complete then."""
        rc = self.proc.wait(timeout=timeout)
        self.drain()
        return rc

    def last_time(self, pattern):
        """Arrival time of the last line matching pattern."""
        with self._cv:
            for line, t in zip(reversed(self.lines), reversed(self.times)):
                if re.search(pattern, line):
                    return t
        return None

    def log(self):
        with self._cv:
            return "\n".join(self.lines)


def keyctl_usable(probe="vx-probe"):
    """Whether this process may add keys to the kernel user key ring (@u);
    containers often block it. Adds and removes a probe key."""
    if shutil.which("keyctl") is None:
        return False
    name = "%s-%s" % (probe, uuid.uuid4().hex[:8])
    r = subprocess.run(["keyctl", "add", "user", name, "x", "@u"], capture_output=True, text=True)
    if r.returncode != 0:
        return False
    subprocess.run(["keyctl", "unlink", r.stdout.strip(), "@u"], capture_output=True)
    return True


def terminal_text(master):
    """What a child writes to its pseudo-terminal, piece by piece as text,
    until it closes it (master: our end of the terminal)."""
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            return
        if not data:
            return
        yield data.decode("utf-8", "replace")


def kill_process_group(pid_file):
    """Kills the process group whose leader wrote its PID into pid_file (a
    browser a test started), if it did and the group is still there."""
    if not os.path.exists(pid_file):
        return
    try:
        os.killpg(int(open(pid_file).read()), signal.SIGKILL)
    except ProcessLookupError:
        pass


def on_terminal(argv, env, answers=(), timeout=60):
    """Runs argv with a pseudo-terminal as standard input and output, typing
    each answer once, in order, when the screen shows its prompt: answers
    are (prompt bytes, keys bytes) pairs. Returns (exit code, screen bytes,
    stderr bytes); fails when the child does not end within timeout."""
    master, slave = os.openpty()
    p = subprocess.Popen(argv, env=env, stdin=slave, stdout=slave, stderr=subprocess.PIPE, start_new_session=True)
    os.close(slave)
    screen, pending, unanswered = b"", list(answers), 0  # screen[unanswered:] came after the last answer
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the child closed the terminal
                    break
                if not chunk:
                    break
                screen += chunk
            if pending and pending[0][0] in screen[unanswered:]:
                os.write(master, pending.pop(0)[1])
                unanswered = len(screen)
            if not ready and p.poll() is not None:
                break
        else:
            p.kill()
            p.wait()
            raise AssertionError("%s did not finish: %s" % (argv[0], screen.decode(errors="replace")))
    finally:
        os.close(master)
    err = p.stderr.read()
    p.stderr.close()
    p.wait(timeout=10)
    return p.returncode, screen, err
