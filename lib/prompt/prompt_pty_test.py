"""Drives the prompts through a real pseudo-terminal."""
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time

import pytest

DRIVER = os.environ.get("PROMPT_DRIVER")
pytestmark = pytest.mark.skipif(not DRIVER or not os.path.exists(DRIVER),
                                reason="PROMPT_DRIVER does not name the built driver (run through ctest)")


def spawn(argv):
    """pty.fork whose child never returns into the test runner."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            if callable(argv):
                argv()
            else:
                os.execv(argv[0], argv)
        finally:
            os._exit(127)
    return pid, fd

UP, DOWN, ENTER, BACKSPACE, CTRL_C = "\x1b[A", "\x1b[B", "\r", "\x7f", "\x03"


class Session:
    def __init__(self, *args):
        self.pid, self.fd = spawn([DRIVER, *args])
        self.out = b""

    def read_until(self, needle, timeout=10):
        deadline = time.time() + timeout
        while needle.encode() not in self.out:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {needle!r}; got {self.out!r}")
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"EOF waiting for {needle!r}; got {self.out!r}")
                self.out += chunk
        return self.out.decode(errors="replace")

    def send(self, keys):
        for k in keys:
            os.write(self.fd, k.encode())
            time.sleep(0.02)

    def finish(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                self.out += chunk
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                # Drain what is left.
                while True:
                    r, _, _ = select.select([self.fd], [], [], 0.1)
                    if not r:
                        break
                    try:
                        chunk = os.read(self.fd, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    self.out += chunk
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status), self.out.decode(errors="replace")
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError(f"driver did not exit; output {self.out!r}")


OPTIONS = ["alpha", "Bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india"]


def test_select_first_option_on_enter():
    s = Session("select", "Pick", *OPTIONS)
    s.read_until("Pick")
    s.send([ENTER])
    code, out = s.finish()
    assert code == 0 and "RESULT:[alpha]" in out


def test_select_shows_seven_options():
    s = Session("select", "Pick", *OPTIONS)
    s.read_until("golf")
    time.sleep(0.1)
    s.send([ENTER])
    code, out = s.finish()
    first_frame = out.split("RESULT")[0]
    assert "golf" in first_frame and "hotel" not in first_frame


def test_select_arrows_and_scrolling():
    s = Session("select", "Pick", *OPTIONS)
    s.read_until("Pick")
    s.send([DOWN] * 8 + [UP, ENTER])
    code, out = s.finish()
    assert code == 0 and "RESULT:[hotel]" in out


def test_select_default():
    s = Session("select", "Pick", "--default", "echo", *OPTIONS)
    s.read_until("Pick")
    s.send([ENTER])
    code, out = s.finish()
    assert "RESULT:[echo]" in out


def test_select_filter_is_case_insensitive_substring():
    s = Session("select", "Pick", *OPTIONS)
    s.read_until("Pick")
    s.send(list("RAV") + [ENTER])
    code, out = s.finish()
    assert code == 0 and "RESULT:[Bravo]" in out


def test_select_filter_backspace():
    s = Session("select", "Pick", *OPTIONS)
    s.read_until("Pick")
    s.send(list("xyz") + [BACKSPACE] * 3 + list("ot") + [DOWN, ENTER])
    code, out = s.finish()
    # "ot" matches foxtrot and hotel; Down picks the second.
    assert "RESULT:[hotel]" in out


def test_select_no_match_waits():
    s = Session("select", "Pick", *OPTIONS)
    s.read_until("Pick")
    s.send(list("zzz") + [ENTER])
    s.read_until("No results")
    s.send([BACKSPACE] * 3 + [ENTER])
    code, out = s.finish()
    assert "RESULT:[alpha]" in out


@pytest.mark.parametrize("answer,want", [
    ("", "yes"), ("y", "yes"), ("YES", "yes"), ("Yes", "yes"), ("n", "no"), ("No", "no"), ("NO", "no"),
])
def test_confirm_answers(answer, want):
    s = Session("confirm", "Continue?")
    s.read_until("Continue?")
    s.send(list(answer) + [ENTER])
    code, out = s.finish()
    assert f"RESULT:[{want}]" in out


def test_confirm_default_no_and_reask():
    s = Session("confirm", "Continue?", "no")
    s.read_until("(y/N)")
    s.send(list("maybe") + [ENTER])
    s.read_until("not a valid answer")
    s.send([ENTER])
    code, out = s.finish()
    assert "RESULT:[no]" in out


@pytest.mark.parametrize("answer,want", [("", "RESULT:[confirmed]"), ("no", "ERROR:cancelled by user")])
def test_confirm_or_cancel(answer, want):
    s = Session("confirm-or-cancel", "Do you want to delete the cloud formation stack?")
    s.read_until("(Y/n)")
    s.send(list(answer) + [ENTER])
    code, out = s.finish()
    assert want in out and code == (0 if answer == "" else 1)


def test_input_default_and_typed():
    s = Session("input", "Name", "--default", "acme")
    s.read_until("(acme)")
    s.send([ENTER])
    assert "RESULT:[acme]" in s.finish()[1]
    s = Session("input", "Name", "--default", "acme")
    s.read_until("(acme)")
    s.send(list("héllo") + [BACKSPACE, ENTER])
    assert "RESULT:[héll]" in s.finish()[1]


def test_input_validator_reasks():
    s = Session("input", "Reason", "--required")
    s.read_until("Reason")
    s.send([ENTER])
    s.read_until("value is too short. Min length is 1")
    s.send(list("because") + [ENTER])
    code, out = s.finish()
    assert code == 0 and "RESULT:[because]" in out


def test_password_is_not_echoed():
    s = Session("password", "Secret")
    s.read_until("Secret")
    s.send(list("hunter2") + [ENTER])
    code, out = s.finish()
    assert "RESULT:[hunter2]" in out
    assert "hunter2" not in out.replace("RESULT:[hunter2]", "")


def test_password_help_is_the_prompts_own():
    s = Session("password", "token:", "Stored in SSM as /x/token")
    s.read_until("token: [? for help]")
    s.send(["?"])
    s.read_until("Stored in SSM as /x/token")
    s.send(list("s3?cret") + [ENTER])
    code, out = s.finish()
    assert code == 0 and "RESULT:[s3?cret]" in out
    assert "[i]" not in out


@pytest.mark.parametrize("kind,args", [
    ("select", ["Pick", *OPTIONS]), ("confirm", ["Continue?"]), ("input", ["Name"]), ("password", ["Secret"]),
])
def test_ctrl_c_interrupts(kind, args):
    s = Session(kind, *args)
    s.read_until(args[0])
    s.send(["a", CTRL_C])
    code, out = s.finish()
    assert code == 1 and "ERROR:interrupt" in out
    assert "[✘] interrupt" in out


def test_terminal_restored_after_prompt():
    # After the driver exits, the terminal is back in cooked mode with echo.
    def child():
        rc = subprocess.call([DRIVER, "confirm", "Go?"])
        attrs = termios.tcgetattr(0)
        echo = bool(attrs[3] & termios.ECHO)
        icanon = bool(attrs[3] & termios.ICANON)
        os.write(1, f"ECHO={echo} ICANON={icanon} rc={rc}\n".encode())
    s = Session.__new__(Session)
    s.pid, s.fd = spawn(child)
    s.out = b""
    s.read_until("Go?")
    s.send([CTRL_C])
    code, out = s.finish()
    assert "ECHO=True ICANON=True rc=1" in out


def test_sigterm_restores_terminal():
    def child():
        p = subprocess.Popen([DRIVER, "input", "Wait"])
        deadline = time.time() + 10
        while termios.tcgetattr(0)[3] & termios.ECHO and time.time() < deadline:
            time.sleep(0.01)  # until the prompt has put the terminal in raw mode
        p.send_signal(signal.SIGTERM)
        p.wait()
        attrs = termios.tcgetattr(0)
        os.write(1, f"ECHO={bool(attrs[3] & termios.ECHO)} ICANON={bool(attrs[3] & termios.ICANON)} "
                    f"sig={-p.returncode}\n".encode())
    s = Session.__new__(Session)
    s.pid, s.fd = spawn(child)
    s.out = b""
    code, out = s.finish()
    assert f"ECHO=True ICANON=True sig={int(signal.SIGTERM)}" in out


def test_spinner_draws_braille_frames_on_a_terminal():
    s = Session("spinner", "Working")
    code, out = s.finish()
    assert code == 0 and "RESULT:[stopped]" in out
    frames = [f for f in "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏" if f + " Working" in out]
    assert len(frames) >= 3, out
    assert "almost" in out
    # The line is cleared when the spinner stops.
    assert out.split("RESULT")[0].endswith("\r\x1b[K")


def test_spinner_style_colours_the_frame_and_may_drop_the_blank():
    # As the asset copy draws it: a green frame, then its text " Copying...".
    s = Session("spinner", " Copying", "green-joined")
    code, out = s.finish()
    assert code == 0
    assert "\x1b[32m⠋\x1b[0m Copying" in out
    assert "  Copying" not in out


def test_spinner_is_silent_without_a_terminal():
    p = subprocess.run([DRIVER, "spinner", "Working"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=10)
    assert p.returncode == 0 and p.stderr == ""


@pytest.mark.parametrize("redirected", [
    ("stdout",),                    # vx kube ctx > f: drawn on standard error's terminal
    ("stdout", "stderr"),           # vx kube ctx > f 2> g: drawn on /dev/tty
    ("stdin", "stdout", "stderr"),  # keys come from /dev/tty too
])
def test_prompt_stays_on_the_terminal_when_output_is_redirected(redirected, tmp_path):
    files = {name: tmp_path / name for name in redirected}

    def child():
        os.dup2(0, 10, inheritable=True)  # keeps the terminal open when 0, 1 and 2 all go elsewhere
        for fd, name in ((0, "stdin"), (1, "stdout"), (2, "stderr")):
            if name in files:
                target = os.open("/dev/null", os.O_RDONLY) if name == "stdin" else \
                    os.open(files[name], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                os.dup2(target, fd)
        os.execv(DRIVER, [DRIVER, "select", "Pick", *OPTIONS])
    s = Session.__new__(Session)
    s.pid, s.fd = spawn(child)
    s.out = b""
    s.read_until("golf")
    s.send([DOWN, ENTER])
    code, shown = s.finish()
    assert code == 0 and "Pick: Bravo" in shown
    if "stdout" in files:
        assert files["stdout"].read_text() == "RESULT:[Bravo]\n"
    if "stderr" in files:
        assert files["stderr"].read_text() == ""


def test_not_a_terminal_fails_at_once():
    # A new session has no controlling terminal: nothing to ask on.
    p = subprocess.run([DRIVER, "select", "Pick", "a", "b"], stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=10, start_new_session=True)
    assert p.returncode == 1
    assert "ERROR:cannot prompt: standard input is not a terminal" in p.stdout
