"""The agent as the Python test suites run it, in a folder of its own: the built binary copied in,
a desktop.json beside it, a free port, its output and its log kept there. `AgentProcess` is what
every suite shares, the Windows suite (tests/windows/conftest.py, under Wine) included;
`FakeBundleAgent` is the POSIX agent in a fake application bundle, with the fake osascript first on
PATH and the fake opener's record beside it.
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
PRODUCT = "MorvexHostlet"
ORIGIN = "http://localhost:3000"
USER_ID = "user-1"


def can_unshare_mounts():
    """Whether this process may make a private mount namespace (a test that swaps a system file
    for its own copy needs one)."""
    try:
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                              capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def desktop_state(app_origin=ORIGIN, executable_path="/bin/sh"):
    """The desktop state of every suite: admits `app_origin`, signs USER_ID in, names an executable
    that exists and the morvex scheme."""
    return {"appOrigin": app_origin, "authedUserIDs": [USER_ID],
            "executablePath": executable_path, "protocol": "morvex"}


class AgentProcess:
    """An agent executable run from `folder`, with `desktop.json` in `state_folder` (by default the
    same), its log in logs/ there and its output in `output_name`."""

    def __init__(self, folder, executable, port=None, state_folder=None, output_name="agent.out"):
        self.folder = Path(folder)
        self.exe = Path(executable)
        self.state_folder = Path(state_folder or folder)
        self.port = port or free_port()
        self.log_file = self.state_folder / "logs" / f"{PRODUCT}.log"
        self.output_file = self.folder / output_name
        self.output = None
        self.process = None

    def start_process(self, command, environment):
        """Starts `command` in the folder, its standard output and error appended to the output file."""
        if self.output is not None:
            self.output.close()
        self.output = open(self.output_file, "ab")
        self.process = subprocess.Popen(command, cwd=self.folder, env=environment,
                                        stdout=self.output, stderr=subprocess.STDOUT)

    def write_desktop_state(self, content):
        """Replaces desktop.json atomically; the agent reads it afresh for every request."""
        if isinstance(content, dict):
            content = json.dumps(content).encode()
        staged = self.state_folder / "desktop.json.new"
        staged.write_bytes(content)
        staged.replace(self.state_folder / "desktop.json")

    def output_text(self):
        """What the agent wrote to standard output and standard error."""
        return self.output_file.read_text(errors="replace") if self.output_file.exists() else ""

    def log_bytes(self):
        return self.log_file.read_bytes() if self.log_file.exists() else b""

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_for_exit(self, seconds=10):
        return self.process.wait(timeout=seconds)

    def close_output(self):
        if self.output is not None and not self.output.closed:
            self.output.close()


class FakeBundleAgent(AgentProcess):
    """The agent running from a fake bundle in its own temporary directory. The start returns
    once "App Ready!" is logged: the agent serves before it registers its login item, and
    tests that look at the login items must not race that registration."""

    def __init__(self, binary, state, extra_env=None):
        self.dir = Path(tempfile.mkdtemp(prefix="hostlet-"))
        bundle = self.dir / f"{PRODUCT}.app" / "Contents" / "MacOS"
        bundle.mkdir(parents=True)
        super().__init__(self.dir, bundle / PRODUCT)
        shutil.copy2(binary, self.exe)
        self.login_items_file = self.dir / "login-items"
        self.login_items_file.write_text("")
        self.opener_log = self.dir / "opener.log"
        self.write_desktop_state(state)
        env = {
            "PATH": f"{FAKES_DIR}:/usr/bin:/bin",
            "HOME": str(self.dir),
            "HOSTLET_SERVER_PORT": str(self.port),
            "HOSTLET_FAKE_LOGIN_ITEMS": str(self.login_items_file),
            "HOSTLET_FAKE_OPENER_LOG": str(self.opener_log),
            **(extra_env or {}),
        }
        self.start_process([str(self.exe)], env)
        try:
            wait_until(lambda: not self.running() or "[app][INFO] App Ready!" in self.output_text(), 30,
                       "the agent to start and register its login item")
            if not self.running():
                raise RuntimeError(f"the agent exited with {self.process.returncode}:\n{self.output_text()}")
        except BaseException:
            self.stop()
            raise

    def log(self):
        """The agent's log file."""
        return self.log_bytes().decode(errors="replace")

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

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=8)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.close_output()
        shutil.rmtree(self.dir, ignore_errors=True)
