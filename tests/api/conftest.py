"""The agent under test for the integrators' kit: the Release binary built with the fake URL
opener (HOSTLET_AGENT), started from a fake bundle in a temporary directory with the fake
osascript first on PATH, spoken to over raw sockets so that any request can be sent.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
FAKES_DIR = ROOT / "tests" / "e2e" / "fake"
ORIGIN = "http://localhost:3000"
USER_ID = "user-1"
DESKTOP_STATE = {"appOrigin": ORIGIN, "authedUserIDs": [USER_ID],
                 "executablePath": "/bin/sh", "protocol": "morvex"}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"gave up after {seconds} s waiting for {what}")
        time.sleep(0.02)


@dataclass
class Answer:
    status: int
    headers: dict  # lower-case name -> list of values
    body: bytes

    def header(self, name):
        values = self.headers.get(name.lower(), [])
        return values[0] if len(values) == 1 else None


def parse_answer(data):
    head, separator, body = data.partition(b"\r\n\r\n")
    assert separator, f"no complete answer: {data[:200]!r}"
    status_line, *lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return Answer(int(status_line.split(" ")[1]), headers, body)


class Agent:
    """The agent running from a fake bundle in its own temporary directory."""

    def __init__(self, binary, desktop_state=DESKTOP_STATE, log_level="info"):
        self.dir = Path(tempfile.mkdtemp(prefix="hostlet-api-"))
        self.port = free_port()
        bundle = self.dir / "MorvexHostlet.app" / "Contents" / "MacOS"
        bundle.mkdir(parents=True)
        executable = bundle / "MorvexHostlet"
        shutil.copy2(binary, executable)
        self.log_file = self.dir / "logs" / "MorvexHostlet.log"
        self.opener_log = self.dir / "opener.log"
        (self.dir / "login-items").write_text("")
        self.write_desktop_state(json.dumps(desktop_state).encode())
        env = {
            "PATH": f"{FAKES_DIR}:/usr/bin:/bin",
            "HOME": str(self.dir),
            "HOSTLET_SERVER_PORT": str(self.port),
            "HOSTLET_LOG_LEVEL": log_level,
            "HOSTLET_FAKE_LOGIN_ITEMS": str(self.dir / "login-items"),
            "HOSTLET_FAKE_OPENER_LOG": str(self.opener_log),
        }
        self.output = open(self.dir / "agent.out", "wb")
        self.process = subprocess.Popen([str(executable)], cwd=self.dir, env=env,
                                        stdout=self.output, stderr=subprocess.STDOUT)
        try:
            # "App Ready!" follows the start-up registration of the login item, which the
            # autostart answers must not race.
            wait_until(lambda: not self.running() or "[app][INFO] App Ready!" in self.log(), 30,
                       "the agent to start")
            if not self.running():
                raise RuntimeError(f"the agent exited with {self.process.returncode}:\n{self.log()}")
        except BaseException:
            self.stop()
            raise

    def write_desktop_state(self, content):
        """Replaces desktop.json atomically; the agent reads it afresh for every request."""
        staged = self.dir / "desktop.json.new"
        staged.write_bytes(content)
        staged.replace(self.dir / "desktop.json")

    def exchange(self, request):
        """Sends raw request bytes and reads the answer until the agent closes the connection."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
            connection.sendall(request)
            data = b""
            while chunk := connection.recv(65536):
                data += chunk
        return parse_answer(data)

    def request(self, method, target, origin=ORIGIN, headers=()):
        lines = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{self.port}", "Connection: close"]
        if origin is not None:
            lines.append(f"Origin: {origin}")
        lines += headers
        return self.exchange(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def log(self):
        return self.log_file.read_text(errors="replace") if self.log_file.exists() else ""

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


@pytest.fixture(scope="session")
def agent_binary():
    binary = os.environ.get("HOSTLET_AGENT")
    if not binary or not Path(binary).is_file():
        pytest.fail("HOSTLET_AGENT must name the Release agent built with the fake opener (make api-check does)")
    return binary


@pytest.fixture(scope="module")
def agent(agent_binary):
    running = Agent(agent_binary)
    yield running
    running.stop()


@pytest.fixture
def start_agent(agent_binary):
    """Starts agents of the test's own, stopped after it."""
    started = []

    def start(**options):
        started.append(Agent(agent_binary, **options))
        return started[-1]

    yield start
    for running in started:
        running.stop()
