"""The agent under test for the integrators' kit: the Release binary built with the fake URL
opener (HOSTLET_AGENT), started from a fake bundle in a temporary directory with the fake
osascript first on PATH, spoken to over raw sockets so that any request can be sent.
"""

import os
import socket
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
from fake_bundle_agent import ROOT, USER_ID, FakeBundleAgent, desktop_state, free_port  # noqa: E402,F401

ORIGIN = "http://localhost:3000"
DESKTOP_STATE = desktop_state(ORIGIN)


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


class Agent(FakeBundleAgent):
    """The agent, spoken to over raw sockets."""

    def __init__(self, binary, desktop_state=DESKTOP_STATE, log_level="info"):
        super().__init__(binary, desktop_state, {"HOSTLET_LOG_LEVEL": log_level})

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


@pytest.fixture(scope="session")
def tarball():
    """The packed web client (HOSTLET_CLIENT_TARBALL, made by `npm pack` in web/)."""
    path = os.environ.get("HOSTLET_CLIENT_TARBALL")
    if not path or not Path(path).is_file():
        pytest.fail("HOSTLET_CLIENT_TARBALL must name the packed web client (make api-check packs it)")
    return Path(path)


def install_package(tarball, project):
    """Installs the tarball into a new scratch project at `project`, as a team would."""
    project.mkdir()
    (project / "package.json").write_text('{"name": "scratch", "private": true, "type": "module"}')
    installed = subprocess.run(["npm", "install", "--offline", "--no-audit", "--no-fund", str(tarball)],
                               cwd=project, capture_output=True, text=True, timeout=120)
    assert installed.returncode == 0, installed.stderr
    return project
