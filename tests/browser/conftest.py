"""Fixtures for the browser tests: the agent, the page servers and headless Chromium.

The agent is the Release binary built with the fake URL opener (HOSTLET_AGENT), started
from a fake bundle with the fake osascript first on PATH. The pages in web/ are served
from two origins of one plain HTTP server (http://localhost:P, admitted by the agent, and
http://127.0.0.1:P, a stranger) and from two HTTPS servers whose addresses Chromium is told
to treat as public, like the product's own site and a partner site that embeds it. The name
hostlet.test resolves to 127.0.0.1 in Chromium.
"""

import functools
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
from fake_bundle_agent import ROOT, USER_ID, FakeBundleAgent, desktop_state, free_port  # noqa: E402

WEB_DIR = ROOT / "web"


class Agent(FakeBundleAgent):
    """The agent, admitting one origin of the pages."""

    def __init__(self, binary, app_origin, extra_env=None):
        super().__init__(binary, desktop_state(app_origin), extra_env)

    def set_app_origin(self, origin):
        self.write_desktop_state(json.dumps(desktop_state(origin)).encode())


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
    def __init__(self, http_port, https_port, partner_port):
        self.allowed = f"http://localhost:{http_port}"
        self.stranger = f"http://127.0.0.1:{http_port}"
        self.public = f"https://127.0.0.1:{https_port}"
        self.partner = f"https://127.0.0.1:{partner_port}"
        self.public_addresses = [f"127.0.0.1:{https_port}", f"127.0.0.1:{partner_port}"]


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
    plain, secure, partner = serve(WEB_DIR), serve(WEB_DIR, tls), serve(WEB_DIR, tls)
    yield Pages(plain.server_address[1], secure.server_address[1], partner.server_address[1])
    for server in (plain, secure, partner):
        server.shutdown()
        server.server_close()


def start_chromium(pages, profile, driver="/usr/bin/chromedriver"):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    public = ",".join(f"{address}=public" for address in pages.public_addresses)
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--window-size=960,640", f"--user-data-dir={profile}",
                     # The HTTPS servers stand for public sites.
                     "--ignore-certificate-errors", f"--ip-address-space-overrides={public}",
                     "--host-resolver-rules=MAP hostlet.test 127.0.0.1"):
        options.add_argument(argument)
    browser = webdriver.Chrome(service=Service(driver), options=options)
    browser.set_page_load_timeout(15)
    browser.set_script_timeout(15)
    return browser


@pytest.fixture(scope="session")
def browser(pages, tmp_path_factory):
    driver = start_chromium(pages, tmp_path_factory.mktemp("profile"))
    yield driver
    driver.quit()


def can_unshare_mounts():
    try:
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                              capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


@pytest.fixture
def fresh_browser(pages, tmp_path):
    """Starts Chromium with a profile of its own, under the given enterprise policies if any.
    Chromium reads them from /etc/chromium/policies/managed only, so chromedriver and the
    browser then run in a mount namespace of their own, where a folder of the test's stands in
    for /etc/chromium; the machine's own folder stays untouched."""
    started = []

    def start(policies=None):
        profile = tmp_path / f"profile-{len(started)}"
        driver = "/usr/bin/chromedriver" if policies is None else driver_under_policies(policies, tmp_path)
        started.append(start_chromium(pages, profile, driver))
        return started[-1]

    yield start
    for browser in started:
        browser.quit()


def driver_under_policies(policies, tmp_path):
    if not can_unshare_mounts():
        pytest.skip("needs root and unshare --mount to lay policies over /etc/chromium")
    etc = tmp_path / "etc-chromium"
    (etc / "policies" / "managed").mkdir(parents=True)
    for kept in Path("/etc/chromium").iterdir():
        if kept.is_file():
            shutil.copy2(kept, etc / kept.name)
    (etc / "policies" / "managed" / "hostlet-test.json").write_text(json.dumps(policies))
    driver = tmp_path / "chromedriver"
    driver.write_text("#!/bin/sh\n"
                      "exec unshare --mount --propagation private sh -c "
                      "'mount --bind \"$0\" /etc/chromium && exec /usr/bin/chromedriver \"$@\"' "
                      f"'{etc}' \"$@\"\n")
    driver.chmod(0o755)
    return str(driver)


@pytest.fixture
def agent(agent_binary, pages):
    running = Agent(agent_binary, pages.allowed)
    yield running
    running.stop()
