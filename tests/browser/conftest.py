"""Fixtures for the browser tests: the agent, the page servers and headless Chromium.

The agent is the Release binary built with the fake URL opener (HOSTLET_AGENT), started
from a fake bundle with the fake osascript first on PATH. The pages in web/ are served
from two origins of one plain HTTP server (http://localhost:P, admitted by the agent, and
http://127.0.0.1:P, a stranger) and from an HTTPS server whose address Chromium is told
to treat as public, like the product's own site.
"""

import functools
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = Path(__file__).resolve().parents[2]
WEB_DIR = ROOT / "web"
FAKES_DIR = ROOT / "tests" / "e2e" / "fake"
USER_ID = "user-1"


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


def accepts_connections(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


class Agent:
    """The agent running from a fake bundle in its own temporary directory."""

    def __init__(self, binary, app_origin, extra_env=None):
        self.dir = Path(tempfile.mkdtemp(prefix="hostlet-browser-"))
        self.port = free_port()
        bundle = self.dir / "MorvexHostlet.app" / "Contents" / "MacOS"
        bundle.mkdir(parents=True)
        executable = bundle / "MorvexHostlet"
        shutil.copy2(binary, executable)
        self.login_items_file = self.dir / "login-items"
        self.login_items_file.write_text("")
        self.opener_log = self.dir / "opener.log"
        self.set_app_origin(app_origin)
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
            self._wait_while_running(lambda: accepts_connections(self.port), 10, "the agent to listen")
            # The agent serves before it registers its login item; "App Ready!" follows the
            # registration. Tests that look at the login items must not race it.
            self._wait_while_running(lambda: "[app][INFO] App Ready!" in self.log(), 30,
                                     "the login-item registration to finish")
        except BaseException:
            self.stop()
            raise

    def _wait_while_running(self, condition, seconds, what):
        wait_until(lambda: self.process.poll() is not None or condition(), seconds, what)
        if self.process.poll() is not None:
            raise RuntimeError(f"the agent exited with {self.process.returncode}:\n{self.log()}")

    def set_app_origin(self, origin):
        """Rewrites desktop.json; the agent reads it afresh for every request."""
        state = {"appOrigin": origin, "authedUserIDs": [USER_ID],
                 "executablePath": "/bin/sh", "protocol": "morvex"}
        staged = self.dir / "desktop.json.new"
        staged.write_text(json.dumps(state))
        staged.replace(self.dir / "desktop.json")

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

    def login_items(self):
        return [line for line in self.login_items_file.read_text().splitlines() if line]

    def running(self):
        return self.process.poll() is None

    def wait_for_exit(self, seconds=10):
        return self.process.wait(timeout=seconds)

    def log(self):
        return (self.dir / "agent.out").read_text(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=8)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.output.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


def serve(directory, tls_context=None):
    handler = functools.partial(QuietHandler, directory=str(directory))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if tls_context:
        server.socket = tls_context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Pages:
    def __init__(self, http_port, https_port):
        self.allowed = f"http://localhost:{http_port}"
        self.stranger = f"http://127.0.0.1:{http_port}"
        self.public = f"https://127.0.0.1:{https_port}"
        self.public_address = f"127.0.0.1:{https_port}"


@pytest.fixture(scope="session")
def agent_binary():
    binary = os.environ.get("HOSTLET_AGENT")
    if not binary or not Path(binary).is_file():
        pytest.fail("HOSTLET_AGENT must name the agent built with the fake opener (make browser-test does)")
    return binary


@pytest.fixture(scope="session")
def pages(tmp_path_factory):
    cert_dir = tmp_path_factory.mktemp("tls")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-keyout", str(cert_dir / "key.pem"), "-out", str(cert_dir / "cert.pem")],
                   check=True, capture_output=True, timeout=30)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert_dir / "cert.pem", cert_dir / "key.pem")
    plain, secure = serve(WEB_DIR), serve(WEB_DIR, tls)
    yield Pages(plain.server_address[1], secure.server_address[1])
    for server in (plain, secure):
        server.shutdown()
        server.server_close()


@pytest.fixture(scope="session")
def browser(pages, tmp_path_factory):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--window-size=960,640",
                     f"--user-data-dir={tmp_path_factory.mktemp('profile')}",
                     # The HTTPS server stands for the product's public site.
                     "--ignore-certificate-errors",
                     f"--ip-address-space-overrides={pages.public_address}=public"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(15)
    driver.set_script_timeout(15)
    yield driver
    driver.quit()


@pytest.fixture
def agent(agent_binary, pages):
    running = Agent(agent_binary, pages.allowed)
    yield running
    running.stop()
