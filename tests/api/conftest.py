"""The agent under test for the integrators' kit: the Release binary built with the fake URL
opener (HOSTLET_AGENT), started from a fake bundle in a temporary directory with the fake
osascript first on PATH, spoken to over raw sockets so that any request can be sent, over plain
HTTP or over TLS on the same port (the fixture `transport`, plain HTTP unless a module says).
"""

import os
import socket
import ssl
import subprocess
import sys
from functools import cached_property
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
from fake_bundle_agent import ROOT, USER_ID, FakeBundleAgent, desktop_state, free_port, wait_until  # noqa: E402,F401
from raw_http import parse_answer, request_text  # noqa: E402

ORIGIN = "http://localhost:3000"
DESKTOP_STATE = desktop_state(ORIGIN)


class Agent(FakeBundleAgent):
    """The agent, spoken to over raw sockets, with TLS or without."""

    def __init__(self, binary, desktop_state=DESKTOP_STATE, log_level="info", transport="http"):
        assert transport in ("http", "https")
        self.transport = transport
        super().__init__(binary, desktop_state, {"HOSTLET_LOG_LEVEL": log_level})

    @cached_property
    def tls(self):
        """A client's TLS settings that trust the agent's own certificate alone, for 127.0.0.1, as
        a browser does once the system trusts it."""
        certificate = self.dir / "tls" / "MorvexHostlet.crt"
        wait_until(certificate.exists, 10, f"the agent's certificate at {certificate}")
        context = ssl.create_default_context(cafile=certificate)
        context.set_alpn_protocols(["http/1.1"])
        return context

    def connect(self):
        connection = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        if self.transport == "http":
            return connection
        return self.tls.wrap_socket(connection, server_hostname="127.0.0.1")

    def exchange(self, request):
        """Sends raw request bytes and reads the answer until the agent closes the connection."""
        with self.connect() as connection:
            connection.sendall(request)
            data = b""
            while chunk := connection.recv(65536):
                data += chunk
        return parse_answer(data)

    def request(self, method, target, origin=ORIGIN, headers=()):
        return self.exchange(request_text(method, target, self.port, origin, headers))


@pytest.fixture(scope="session")
def agent_binary():
    binary = os.environ.get("HOSTLET_AGENT")
    if not binary or not Path(binary).is_file():
        pytest.fail("HOSTLET_AGENT must name the Release agent built with the fake opener (make api-check does)")
    return binary


@pytest.fixture(scope="module")
def transport():
    """How the agents of `agent` and `start_agent` are spoken to; a module may name both."""
    return "http"


@pytest.fixture(scope="module")
def agent(agent_binary, transport):
    running = Agent(agent_binary, transport=transport)
    yield running
    running.stop()


@pytest.fixture
def start_agent(agent_binary, transport):
    """Starts agents of the test's own, stopped after it."""
    started = []

    def start(**options):
        started.append(Agent(agent_binary, transport=transport, **options))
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
