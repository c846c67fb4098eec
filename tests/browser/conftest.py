"""Fixtures for the browser tests: the agent, the page servers, headless Chromium, WebKit and Firefox.

The agent is the Release binary built with the fake URL opener (HOSTLET_AGENT), started
from a fake bundle with the fake osascript first on PATH. The pages in web/ are served
from two origins of one plain HTTP server (http://localhost:P, admitted by the agent, and
http://127.0.0.1:P, a stranger) and from two HTTPS servers whose addresses Chromium is told
to treat as public, like the product's own site and a partner site that embeds it. The name
hostlet.test resolves to 127.0.0.1 in Chromium.

WebKit is WebKitGTK's MiniBrowser driven by WebKitWebDriver on a virtual X display. It trusts
certificates through the system's store only, so it runs in a mount namespace of its own
where a copy of that store, with the test's certificates added, lies over the original.

Firefox is Debian's firefox-esr, headless, driven over WebDriver BiDi by puppeteer-core through
tests/browser/firefox/bridge.mjs. It trusts certificates through its profile's own store, so
each Firefox gets a fresh profile whose store certutil fills with the certificates it trusts.
"""

import functools
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import sysconfig
import threading
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, WebDriverException
from selenium.webdriver.chrome.service import Service

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
from fake_bundle_agent import ROOT, USER_ID, FakeBundleAgent, can_unshare_mounts, desktop_state, free_port, wait_until  # noqa: E402

WEB_DIR = ROOT / "web"
SYSTEM_TRUST = Path("/etc/ssl/certs/ca-certificates.crt")
WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver"
WEBKIT_BROWSER = f"/usr/lib/{sysconfig.get_config_var('MULTIARCH')}/webkit2gtk-4.1/MiniBrowser"
FIREFOX_BRIDGE = Path(__file__).resolve().parent / "firefox" / "bridge.mjs"


class Agent(FakeBundleAgent):
    """The agent, admitting one origin of the pages."""

    def __init__(self, binary, app_origin, extra_env=None):
        super().__init__(binary, desktop_state(app_origin), extra_env)

    def set_app_origin(self, origin):
        self.write_desktop_state(json.dumps(desktop_state(origin)).encode())

    def certificate(self):
        """The certificate the agent makes beside its bundle once its port is bound."""
        path = self.dir / "tls" / "MorvexHostlet.crt"
        wait_until(path.exists, 10, f"the agent's certificate at {path}")
        return path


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
    def __init__(self, http_port, https_port, partner_port, certificate):
        self.certificate = certificate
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
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    # A server's certificate, not a CA's: Firefox refuses a CA's to identify a server.
                    "-addext", "basicConstraints=critical,CA:FALSE", "-addext", "extendedKeyUsage=serverAuth",
                    "-keyout", str(cert_dir / "key.pem"), "-out", str(cert_dir / "cert.pem")],
                   check=True, capture_output=True, timeout=30)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert_dir / "cert.pem", cert_dir / "key.pem")
    plain, secure, partner = serve(WEB_DIR), serve(WEB_DIR, tls), serve(WEB_DIR, tls)
    yield Pages(plain.server_address[1], secure.server_address[1], partner.server_address[1], cert_dir / "cert.pem")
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
    return driver_in_namespace(tmp_path / "chromedriver", "/usr/bin/chromedriver", etc, "/etc/chromium")


def driver_in_namespace(script, driver, source, target, env=""):
    """Writes `script`, which runs `driver` in a mount namespace of its own where `source`
    lies over `target`; `env` is set for the driver and the browser it starts."""
    script.write_text("#!/bin/sh\n"
                      f"exec env {env} unshare --mount --propagation private sh -c "
                      "'mount --bind \"$0\" \"$1\" && shift && exec \"$@\"' "
                      f"'{source}' '{target}' '{driver}' \"$@\"\n")
    script.chmod(0o755)
    return str(script)


@pytest.fixture
def agent(agent_binary, pages):
    running = Agent(agent_binary, pages.allowed)
    yield running
    running.stop()


@pytest.fixture(scope="session")
def display():
    """A virtual X display for WebKit; Xvfb picks a free display number and prints it."""
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = xvfb.stdout.readline().decode().strip()
    if not number:
        xvfb.kill()
        pytest.fail("Xvfb did not start")
    yield f":{number}"
    xvfb.terminate()
    xvfb.wait(timeout=10)


@pytest.fixture
def webkit(pages, display, tmp_path):
    """Starts WebKit trusting the test pages' certificate and the given ones, each browser in
    a mount namespace of its own (so it needs root and unshare --mount)."""
    started = []

    def start(*trusted):
        if not can_unshare_mounts():
            pytest.skip("needs root and unshare --mount to lay a trust store over the system's")
        store = tmp_path / f"ca-certificates-{len(started)}.crt"
        store.write_bytes(b"".join(Path(certificate).read_bytes()
                                   for certificate in (SYSTEM_TRUST, pages.certificate, *trusted)))
        driver = driver_in_namespace(tmp_path / f"webkitdriver-{len(started)}", WEBKIT_DRIVER, store, SYSTEM_TRUST,
                                     env=f"DISPLAY={display}")
        options = webdriver.WebKitGTKOptions()
        options.binary_location = WEBKIT_BROWSER
        options.add_argument("--automation")
        started.append(webdriver.WebKitGTK(executable_path=driver, options=options))
        started[-1].set_page_load_timeout(15)
        started[-1].set_script_timeout(15)
        return started[-1]

    yield start
    for browser in started:
        browser.quit()


class Firefox:
    """Firefox through the bridge, with the few WebDriver calls the tests make, so that the
    helpers written for Chromium and WebKit drive it unchanged."""

    def __init__(self, profile, prefs):
        self.bridge = subprocess.Popen(["node", str(FIREFOX_BRIDGE)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       text=True, cwd=FIREFOX_BRIDGE.parent)
        self.version = self.send("launch", {"profile": str(profile), "prefs": prefs})

    def send(self, op, *args):
        self.bridge.stdin.write(json.dumps({"op": op, "args": list(args)}) + "\n")
        self.bridge.stdin.flush()
        line = self.bridge.stdout.readline()
        if not line:
            raise WebDriverException(f"the Firefox bridge ended with {self.bridge.wait(timeout=10)}")
        answer = json.loads(line)
        if "error" in answer:
            raise WebDriverException(answer["error"])
        return answer["ok"]

    def get(self, url):
        self.send("goto", url)

    @property
    def current_url(self):
        return self.send("url")

    def execute_script(self, source, *args):
        return self.send("script", source, list(args))

    def execute_async_script(self, source, *args):
        return self.send("asyncScript", source, list(args))

    def find_element(self, by, value):
        return FirefoxElement(self, by, value, 0)

    def find_elements(self, by, value):
        count = self.execute_script("return document.querySelectorAll(arguments[0]).length", css_selector(by, value))
        return [FirefoxElement(self, by, value, index) for index in range(count)]

    def set_permission(self, origin, name, state):
        """Stores a decision on a permission for the origin, as the user's answer to a prompt would."""
        self.send("setPermission", origin, name, state)

    def save_screenshot(self, path):
        self.send("screenshot", str(path))
        return True

    def quit(self):
        self.bridge.stdin.close()
        try:
            self.bridge.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.bridge.kill()
            self.bridge.wait()


def css_selector(by, value):
    return f"#{value}" if by == "id" else value


# Reads or acts on one element of the page; hands back {"value": ...}, or null when it is missing.
ELEMENT = """
const [selector, index, action, name] = arguments;
const element = document.querySelectorAll(selector)[index];
if (!element) return null;
const actions = {
  click: () => { element.click(); return null; },
  attribute: () => element.getAttribute(name),
  text: () => element.textContent,
  displayed: () => element.checkVisibility(),
  selected: () => element.checked,
};
return { value: actions[action]() };
"""


class FirefoxElement:
    def __init__(self, browser, by, value, index):
        self.browser, self.selector, self.index = browser, css_selector(by, value), index

    def act(self, action, name=None):
        found = self.browser.execute_script(ELEMENT, self.selector, self.index, action, name)
        if found is None:
            raise NoSuchElementException(self.selector)
        return found["value"]

    def click(self):
        self.act("click")

    def get_attribute(self, name):
        return self.act("attribute", name)

    @property
    def text(self):
        return self.act("text")

    def is_displayed(self):
        return self.act("displayed")

    def is_selected(self):
        return self.act("selected")


def trust_store(profile, certificates):
    """Makes the profile's certificate store, trusting each certificate to identify a server."""
    profile.mkdir(parents=True)
    database = f"sql:{profile}"
    subprocess.run(["certutil", "-N", "-d", database, "--empty-password"], check=True, capture_output=True, timeout=30)
    for number, certificate in enumerate(certificates):
        subprocess.run(["certutil", "-A", "-d", database, "-n", f"test-{number}", "-t", "C,,", "-i", str(certificate)],
                       check=True, capture_output=True, timeout=30)


@pytest.fixture
def firefox(pages, tmp_path):
    """Starts Firefox with a fresh profile under the given preferences, trusting the test pages'
    certificate and the given ones."""
    started = []

    def start(prefs=None, trusted=()):
        profile = tmp_path / f"firefox-{len(started)}"
        trust_store(profile, (pages.certificate, *trusted))
        started.append(Firefox(profile, prefs or {}))
        return started[-1]

    yield start
    for browser in started:
        browser.quit()
