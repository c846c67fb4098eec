"""The agent as the Python test suites run it: a built binary copied into a fake application
bundle in a temporary directory, with the fake osascript first on PATH, the fake opener's
record beside it, a free port, and a desktop.json next to the bundle.
"""

import json
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

from raw_http import free_port, wait_until  # noqa: F401 (the suites take them from here too)

ROOT = Path(__file__).resolve().parents[2]
FAKES_DIR = ROOT / "tests" / "fakes"
USER_ID = "user-1"


def desktop_state(app_origin):
    """A desktop state that admits `app_origin` and signs USER_ID in."""
    return {"appOrigin": app_origin, "authedUserIDs": [USER_ID],
            "executablePath": "/bin/sh", "protocol": "morvex"}


class FakeBundleAgent:
    """The agent running from a fake bundle in its own temporary directory. The start returns
    once "App Ready!" is logged: the agent serves before it registers its login item, and
    tests that look at the login items must not race that registration."""

    def __init__(self, binary, state, extra_env=None):
        self.dir = Path(tempfile.mkdtemp(prefix="hostlet-"))
        self.port = free_port()
        bundle = self.dir / "MorvexHostlet.app" / "Contents" / "MacOS"
        bundle.mkdir(parents=True)
        executable = bundle / "MorvexHostlet"
        shutil.copy2(binary, executable)
        self.log_file = self.dir / "logs" / "MorvexHostlet.log"
        self.login_items_file = self.dir / "login-items"
        self.login_items_file.write_text("")
        self.opener_log = self.dir / "opener.log"
        self.write_desktop_state(json.dumps(state).encode())
        env = {
            "PATH": f"{FAKES_DIR}:/usr/bin:/bin",
            "HOME": str(self.dir),
            "HOSTLET_SERVER_PORT": str(self.port),
            "HOSTLET_FAKE_LOGIN_ITEMS": str(self.login_items_file),
            "HOSTLET_FAKE_OPENER_LOG": str(self.opener_log),
            **(extra_env or {}),
        }
        self.output = open(self.dir / "agent.out", "wb")
        self.process = subprocess.Popen([str(executable)], cwd=self.dir, env=env,
                                        stdout=self.output, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: not self.running() or "[app][INFO] App Ready!" in self.output_text(), 30,
                       "the agent to start and register its login item")
            if not self.running():
                raise RuntimeError(f"the agent exited with {self.process.returncode}:\n{self.output_text()}")
        except BaseException:
            self.stop()
            raise

    def write_desktop_state(self, content):
        """Replaces desktop.json atomically; the agent reads it afresh for every request."""
        staged = self.dir / "desktop.json.new"
        staged.write_bytes(content)
        staged.replace(self.dir / "desktop.json")

    def output_text(self):
        """What the agent wrote to standard output and standard error."""
        return (self.dir / "agent.out").read_text(errors="replace")

    def log(self):
        """The agent's log file."""
        return self.log_file.read_text(errors="replace") if self.log_file.exists() else ""

    def login_items(self):
        return [line for line in self.login_items_file.read_text().splitlines() if line]

    def opener_calls(self):
        """The argument lists the fake opener was called with, in order."""
        if not self.opener_log.exists():
            return []
        data, calls, at = self.opener_log.read_bytes(), [], 0

        def line():
            nonlocal at
            end = data.index(b"\n", at)
            text, at = data[at:end], end + 1
            return text

        while at < len(data):
            assert line() == b"call"
            for stream in (b"stdin=", b"stdout=", b"stderr="):
                assert line().startswith(stream)
            argc = int(line().removeprefix(b"argc="))
            args = []
            for _ in range(argc):
                length = int(line())
                args.append(data[at:at + length].decode())
                at += length + 1
            calls.append(args)
        return calls

    def running(self):
        return self.process.poll() is None

    def wait_for_exit(self, seconds=10):
        return self.process.wait(timeout=seconds)

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=8)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.output.close()
        shutil.rmtree(self.dir, ignore_errors=True)
