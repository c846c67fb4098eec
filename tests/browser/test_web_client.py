"""web/hostlet-client.js and web/example.html in headless Chromium against the agent built with the fakes.

Every test loads web/example.html; the client calls run in that page through the same
module file the page imports.
"""

import http.server
import os
import shutil
import threading
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import USER_ID, Agent, free_port

# Calls one export of the client module in the loaded page and hands back
# {"ok": result} or {"error": {...}} with the fields of the HostletError.
CALL = """
const [moduleUrl, options, method, args, done] = arguments;
import(moduleUrl).then(async ({ createClient, loopbackPermission }) => {
  try {
    const result = method === 'loopbackPermission' ? await loopbackPermission()
                 : await createClient(options)[method](...args);
    done({ ok: result });
  } catch (error) {
    done({ error: { name: error.name, kind: error.kind ?? null, status: error.status ?? null,
                    body: error.body ?? null, message: error.message } });
  }
}, (error) => done({ error: { name: 'ImportError', message: String(error) } }));
"""

ODD_PATH = "project/42 x?a=1&b=ü#frag"


def open_page(browser, origin, port):
    browser.get(f"{origin}/example.html?port={port}")
    return wait_for_status(browser)


def wait_for_status(browser):
    """Waits until the example page has settled and returns its status state."""
    settled = lambda driver: status(driver) not in ("starting", "busy")
    WebDriverWait(browser, 10, poll_frequency=0.05).until(settled)
    return status(browser)


def status(browser):
    return browser.find_element(By.ID, "status").get_attribute("data-state")


def status_text(browser):
    return browser.find_element(By.ID, "status").text


def covers_not_running_and_blocked(text):
    """The page's text for NOT_REACHABLE: the browser does not say which of the two it was."""
    return "not running" in text and "blocked" in text


def logged_calls(browser):
    return [(item.get_attribute("data-call"), item.get_attribute("data-outcome"))
            for item in browser.find_elements(By.CSS_SELECTOR, "#log li")]


def call(browser, origin, port, method, *args, timeout_ms=3000, transport=None):
    """Runs `method` of the client in the page at `origin`, loading it first if needed."""
    if not browser.current_url.startswith(f"{origin}/example.html"):
        open_page(browser, origin, port)
    options = {"port": port, "timeoutMs": timeout_ms}
    if transport:
        options["transport"] = transport
    return browser.execute_async_script(CALL, f"{origin}/hostlet-client.js", options, method, list(args))


def failure(result):
    assert "error" in result, f"expected a failure, got {result}"
    return result["error"]


def test_reads_and_autostart_from_the_allowed_origin(browser, pages, agent):
    calls = [
        ("healthCheck", (), {"healthy": True, "currentVersion": "0.0.8", "autostartEnabled": True}),
        ("canOpen", (USER_ID,), {"canOpen": True}),
        ("canOpen", ("someone-else",), {"canOpen": False}),
        ("disableAutostart", (), {"success": True}),
        ("healthCheck", (), {"healthy": True, "currentVersion": "0.0.8", "autostartEnabled": False}),
        ("enableAutostart", (), {"success": True}),
    ]
    for method, args, expected in calls:
        assert call(browser, pages.allowed, agent.port, method, *args) == {"ok": expected}, method
    assert len(agent.login_items()) == 1
    assert agent.opener_calls() == []


def test_open_url_runs_the_opener_once_with_the_exact_url(browser, pages, agent):
    assert call(browser, pages.allowed, agent.port, "openUrl", ODD_PATH, USER_ID) == {"ok": {"opened": True}}
    assert agent.opener_calls() == [[f"morvex://{ODD_PATH}"]]


def test_open_url_is_not_retried_after_a_time_out(browser, pages, agent_binary):
    slow = Agent(agent_binary, pages.allowed, {"HOSTLET_FAKE_OPENER_SLEEP": "2"})
    try:
        error = failure(call(browser, pages.allowed, slow.port, "openUrl", "project/42", USER_ID,
                             timeout_ms=500))
        assert error["kind"] == "not-reachable"
        assert "no answer within 500 ms" in error["message"]
        time.sleep(2.5)  # the opener ends; a retry would have called it again by now
        assert slow.opener_calls() == [["morvex://project/42"]]
    finally:
        slow.stop()


def test_without_abort_signal_timeout_a_timer_bounds_each_call(browser, pages, agent_binary):
    """As in Safari before 16, which has no AbortSignal.timeout."""
    slow = Agent(agent_binary, pages.allowed, {"HOSTLET_FAKE_OPENER_SLEEP": "2"})
    try:
        open_page(browser, pages.allowed, slow.port)
        browser.execute_script("delete AbortSignal.timeout")
        assert browser.execute_script("return typeof AbortSignal.timeout") == "undefined"
        assert call(browser, pages.allowed, slow.port, "canOpen", USER_ID) == {"ok": {"canOpen": True}}
        error = failure(call(browser, pages.allowed, slow.port, "openUrl", "project/42", USER_ID, timeout_ms=500))
        assert error["kind"] == "not-reachable"
        assert "no answer within 500 ms" in error["message"]
    finally:
        browser.get("about:blank")
        slow.stop()


def test_shutdown_stops_the_agent_and_then_it_is_not_reachable(browser, pages, agent):
    assert call(browser, pages.allowed, agent.port, "shutdown") == {"ok": {"success": True}}
    assert agent.wait_for_exit() == 0
    error = failure(call(browser, pages.allowed, agent.port, "healthCheck"))
    assert error["kind"] == "not-reachable"
    assert error["status"] is None
    assert f"http://127.0.0.1:{agent.port}" in error["message"]


def test_a_stranger_origin_is_refused_and_nothing_runs(browser, pages, agent):
    calls = [
        ("healthCheck", (), "/health-check"),
        ("canOpen", (USER_ID,), "/can-open?user_id=user-1"),
        ("openUrl", ("project/42", USER_ID), "/open-url?path=project%2F42&user_id=user-1"),
        ("enableAutostart", (), "/enable-autostart"),
        ("disableAutostart", (), "/disable-autostart"),
        ("shutdown", (), "/shutdown"),
    ]
    login_items = agent.login_items()
    for method, args, target in calls:
        error = failure(call(browser, pages.stranger, agent.port, method, *args))
        assert (error["kind"], error["status"], error["body"]) == ("refused", 403, f"403 Forbidden ({target})"), method
        # The message names the page's own origin and where to look.
        assert f"refused this page's origin {pages.stranger}" in error["message"]
        assert "appOrigin" in error["message"] and f"npx hostlet-doctor --origin {pages.stranger}" in error["message"]
    assert agent.opener_calls() == []
    assert agent.login_items() == login_items
    assert agent.running()
    assert call(browser, pages.allowed, agent.port, "healthCheck")["ok"]["healthy"] is True


class Impostor(http.server.BaseHTTPRequestHandler):
    """Another program on the agent's port: it lets pages read its answers but speaks no JSON records."""
    answers = {"/health-check": (200, "<html>hello</html>"), "/can-open": (404, "no such thing"),
               "/open-url": (200, "[true]")}

    def do_GET(self):
        status, body = self.answers[self.path.split("?")[0]]
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body.encode())

    def log_message(self, *args):
        pass


def test_answers_that_are_no_record_are_unexpected(browser, pages):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Impostor)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        port = server.server_address[1]
        calls = [("healthCheck", (), "/health-check"), ("canOpen", (USER_ID,), "/can-open"),
                 ("openUrl", ("project/42", USER_ID), "/open-url")]
        for method, args, path in calls:
            error = failure(call(browser, pages.allowed, port, method, *args))
            status, body = Impostor.answers[path]
            assert (error["kind"], error["status"], error["body"]) == ("unexpected", status, body), method
    finally:
        server.shutdown()
        server.server_close()


def test_a_public_page_is_denied_until_the_loopback_permission_is_granted(browser, pages, agent):
    agent.set_app_origin(pages.public)
    browser.execute_cdp_cmd("Browser.resetPermissions", {})

    # Before the user is asked, the page only offers to connect.
    assert open_page(browser, pages.public, agent.port) == "idle"
    assert logged_calls(browser) == []
    assert call(browser, pages.public, agent.port, "loopbackPermission") == {"ok": "prompt"}

    # Headless Chromium answers the permission request with a denial, which then stays.
    assert failure(call(browser, pages.public, agent.port, "healthCheck"))["kind"] == "permission-denied"
    assert call(browser, pages.public, agent.port, "loopbackPermission") == {"ok": "denied"}
    assert open_page(browser, pages.public, agent.port) == "permission-denied"
    assert logged_calls(browser) == []

    # Once granted, the page connects as it loads and every call goes through.
    browser.execute_cdp_cmd("Browser.grantPermissions",
                            {"origin": pages.public, "permissions": ["loopbackNetwork"]})
    assert open_page(browser, pages.public, agent.port) == "ready"
    assert logged_calls(browser) == [("healthCheck", "ok"), ("canOpen", "ok")]
    assert call(browser, pages.public, agent.port, "openUrl", ODD_PATH, USER_ID) == {"ok": {"opened": True}}
    assert agent.opener_calls() == [[f"morvex://{ODD_PATH}"]]


FETCH = """
const [url, init, done] = arguments;
fetch(url, init).then((response) => done(response.status), (error) => done(String(error)));
"""


def test_the_literal_loopback_address_needs_no_target_address_space(browser, pages, agent):
    """A public page's request to a name that resolves to 127.0.0.1 is blocked as mixed content
    unless it declares the loopback address space; the literal address, which the client
    calls, needs no declaration once the site may reach the device."""
    agent.set_app_origin(pages.public)
    browser.execute_cdp_cmd("Browser.grantPermissions", {"origin": pages.public, "permissions": ["loopbackNetwork"]})
    try:
        open_page(browser, pages.public, agent.port)
        status = lambda url, init: browser.execute_async_script(FETCH, url, init)
        assert status(f"http://127.0.0.1:{agent.port}/health-check", {}) == 200
        assert status(f"http://hostlet.test:{agent.port}/health-check", {}) == "TypeError: Failed to fetch"
        assert status(f"http://hostlet.test:{agent.port}/health-check", {"targetAddressSpace": "loopback"}) == 200
    finally:
        browser.execute_cdp_cmd("Browser.resetPermissions", {})


ADD_FRAME = """
const [src, allow, done] = arguments;
const frame = document.createElement('iframe');
if (allow !== null) frame.allow = allow;
frame.onload = () => done(true);
frame.src = src;
document.body.append(frame);
"""


@pytest.mark.parametrize("allow, allowed, permission", [(None, False, "denied"), ("loopback-network", True, "prompt")])
def test_a_cross_origin_frame_needs_the_allow_attribute(fresh_browser, pages, agent, allow, allowed, permission):
    """Without allow="loopback-network" a frame of another origin may not even ask: its
    permission reads 'denied'. With it, the browser would ask. (A browser of its own: the
    denial that headless Chromium gives a public page in another test stays with its profile.)"""
    browser = fresh_browser()
    open_page(browser, pages.public, agent.port)
    browser.execute_async_script(ADD_FRAME, f"{pages.partner}/example.html?port={agent.port}", allow)
    browser.switch_to.frame(browser.find_element(By.TAG_NAME, "iframe"))
    try:
        assert browser.execute_script("return document.featurePolicy.allowsFeature('loopback-network')") is allowed
        options = {"port": agent.port, "timeoutMs": 3000}
        asked = browser.execute_async_script(CALL, f"{pages.partner}/hostlet-client.js", options, "loopbackPermission", [])
        assert asked == {"ok": permission}
    finally:
        browser.switch_to.default_content()


@pytest.mark.parametrize("policy", ["LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls"])
def test_a_managed_policy_lets_the_site_reach_the_agent_without_asking(fresh_browser, pages, agent, policy):
    browser = fresh_browser({policy: [pages.public]})
    agent.set_app_origin(pages.public)
    # The permission reads granted, so the example page connects as it loads.
    assert open_page(browser, pages.public, agent.port) == "ready"
    assert call(browser, pages.public, agent.port, "openUrl", "project/42", USER_ID) == {"ok": {"opened": True}}
    # A site the policy does not name is still asked, and headless Chromium says no.
    agent.set_app_origin(pages.partner)
    assert failure(call(browser, pages.partner, agent.port, "healthCheck"))["kind"] == "permission-denied"


def test_the_example_page_connects_opens_and_quits(browser, pages, agent, tmp_path):
    assert open_page(browser, pages.allowed, agent.port) == "idle"
    browser.find_element(By.ID, "connect").click()
    assert wait_for_status(browser) == "ready"
    assert browser.find_element(By.ID, "autostart").is_selected()

    browser.find_element(By.ID, "autostart").click()
    WebDriverWait(browser, 10).until(lambda _: agent.login_items() == [])
    browser.find_element(By.ID, "autostart").click()
    WebDriverWait(browser, 10).until(lambda _: len(agent.login_items()) == 1)

    browser.find_element(By.ID, "open").click()
    WebDriverWait(browser, 10).until(lambda driver: status(driver) == "opened")
    assert agent.opener_calls() == [["morvex://project/42"]]
    save_screenshot(browser, tmp_path / "example.png")

    browser.find_element(By.ID, "quit").click()
    WebDriverWait(browser, 10).until(lambda driver: status(driver) == "stopped")
    assert agent.wait_for_exit() == 0
    assert logged_calls(browser) == [("healthCheck", "ok"), ("canOpen", "ok"), ("disableAutostart", "ok"),
                                     ("enableAutostart", "ok"), ("openUrl", "ok"), ("shutdown", "ok")]


@pytest.mark.parametrize("case, expected", [("stranger", "refused"), ("no agent", "not-reachable")])
def test_the_example_page_tells_why_it_cannot_connect(browser, pages, agent, case, expected):
    origin, port = (pages.stranger, agent.port) if case == "stranger" else (pages.allowed, free_port())
    assert open_page(browser, origin, port) == "idle"
    browser.find_element(By.ID, "connect").click()
    assert wait_for_status(browser) == expected
    assert logged_calls(browser) == [("healthCheck", expected)]
    if expected == "not-reachable":
        assert covers_not_running_and_blocked(status_text(browser))
    assert not browser.find_element(By.ID, "open").is_displayed()
    assert browser.find_element(By.ID, "connect").is_displayed()


def save_screenshot(browser, path):
    """Keeps a picture of the page; HOSTLET_SCREENSHOT names where to copy it."""
    assert browser.save_screenshot(str(path))
    if target := os.environ.get("HOSTLET_SCREENSHOT"):
        shutil.copyfile(path, target)


# Runs calls through one client whose fetch is the browser's own, and hands back each call's
# outcome and the origin of every request the client sent.
RECORDED_CALLS = """
const [moduleUrl, options, calls, done] = arguments;
import(moduleUrl).then(async ({ createClient }) => {
  const origins = [];
  const send = (url, init) => { origins.push(url.origin); return fetch(url, init); };
  const client = createClient({ ...options, fetch: send });
  const outcomes = [];
  for (const [method, args] of calls) {
    try {
      outcomes.push({ ok: await client[method](...args) });
    } catch (error) {
      outcomes.push({ error: error.kind ?? error.message });
    }
  }
  done({ outcomes, origins });
});
"""


def test_auto_stays_on_plain_http_in_chromium_though_https_answers_too(browser, pages, agent):
    """Chromium lets a public HTTPS page that may reach the device call plain HTTP on the
    loopback address, so 'auto' never needs the agent's certificate there."""
    agent.set_app_origin(pages.public)
    agent.certificate()
    browser.execute_cdp_cmd("Browser.grantPermissions", {"origin": pages.public, "permissions": ["loopbackNetwork"]})
    try:
        open_page(browser, pages.public, agent.port)
        calls = [("healthCheck", []), ("canOpen", [USER_ID]), ("openUrl", ["project/42", USER_ID])]
        expected = [{"ok": {"healthy": True, "currentVersion": "0.0.8", "autostartEnabled": True}},
                    {"ok": {"canOpen": True}}, {"ok": {"opened": True}}]
        plain, secure = f"http://127.0.0.1:{agent.port}", f"https://127.0.0.1:{agent.port}"
        for transport, origin in [("auto", plain), ("https", secure)]:
            options = {"port": agent.port, "timeoutMs": 3000, "transport": transport}
            run = browser.execute_async_script(RECORDED_CALLS, f"{pages.public}/hostlet-client.js", options, calls)
            assert run == {"outcomes": expected, "origins": [origin] * 3}, transport
        assert agent.opener_calls() == [["morvex://project/42"]] * 2
    finally:
        browser.execute_cdp_cmd("Browser.resetPermissions", {})


# Runs healthCheck once per step through one client whose fetch plays the agent: each step
# says how each scheme behaves ('answers', 'refuses' with 403, 'blocked' without an answer,
# 'hangs' until the deadline, 'cut' with its body cut short). Hands back, per step, the
# schemes tried and the outcome.
SCRIPTED_CALLS = """
const [moduleUrl, transport, steps, done] = arguments;
import(moduleUrl).then(async ({ createClient }) => {
  let step, tried = [];
  const behave = {
    answers: () => Promise.resolve(new Response('{"healthy":true}')),
    refuses: () => Promise.resolve(new Response('403 Forbidden', { status: 403 })),
    blocked: () => Promise.reject(new TypeError('Load failed')),
    hangs: (init) => new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(init.signal.reason))),
    cut: () => Promise.resolve(new Response(new ReadableStream({ start(body) { body.error(new TypeError('cut')); } }))),
  };
  const send = (url, init) => {
    const scheme = url.protocol.slice(0, -1);
    tried.push(scheme);
    return behave[step[scheme]](init);
  };
  const client = createClient({ port: 42950, transport, timeoutMs: 300, fetch: send });
  const results = [];
  for (step of steps) {
    tried = [];
    const outcome = await client.healthCheck().then(() => 'ok', (error) => error.kind);
    results.push([tried, outcome]);
  }
  done(results);
});
"""

A, R, B, H, C = "answers", "refuses", "blocked", "hangs", "cut"
TRANSPORT_CASES = {
    # case: (transport, [((http, https), schemes tried, outcome), ...] one per call, in order)
    "auto stays on http while it answers": ("auto", [((A, A), ["http"], "ok"), ((A, A), ["http"], "ok")]),
    "auto falls back to https and keeps to it": ("auto", [((B, A), ["http", "https"], "ok"),
                                                          ((A, A), ["https"], "ok")]),
    "an answer refusing the origin is an answer": ("auto", [((B, R), ["http", "https"], "refused"),
                                                            ((A, A), ["https"], "ok")]),
    "both are tried again after a call gets no answer": ("auto", [((B, A), ["http", "https"], "ok"),
                                                                  ((B, B), ["https"], "not-reachable"),
                                                                  ((A, A), ["http"], "ok")]),
    "neither answers": ("auto", [((B, B), ["http", "https"], "not-reachable")]),
    "the deadline ends the call, no second try": ("auto", [((H, A), ["http"], "not-reachable"),
                                                           ((A, A), ["http"], "ok")]),
    "a body cut short is not sent again": ("auto", [((C, A), ["http"], "not-reachable")]),
    "http only": ("http", [((B, A), ["http"], "not-reachable"), ((A, A), ["http"], "ok")]),
    "https only": ("https", [((A, A), ["https"], "ok"), ((B, B), ["https"], "not-reachable"),
                             ((A, A), ["https"], "ok")]),
}


@pytest.mark.parametrize("transport, calls", TRANSPORT_CASES.values(), ids=TRANSPORT_CASES.keys())
def test_which_transports_a_call_tries(browser, pages, transport, calls):
    if not browser.current_url.startswith(pages.allowed):
        open_page(browser, pages.allowed, free_port())
    steps = [{"http": http, "https": https} for (http, https), _, _ in calls]
    results = browser.execute_async_script(SCRIPTED_CALLS, f"{pages.allowed}/hostlet-client.js", transport, steps)
    assert results == [[tried, outcome] for _, tried, outcome in calls]


CREATE = """
const [moduleUrl, options, done] = arguments;
import(moduleUrl).then(({ createClient }) => {
  try {
    createClient(options);
    done(null);
  } catch (error) {
    done(error.name);
  }
});
"""


def test_the_transport_option_is_checked_at_once(browser, pages):
    if not browser.current_url.startswith(pages.allowed):
        open_page(browser, pages.allowed, free_port())
    cases = [({}, None), ({"transport": "auto"}, None), ({"transport": "http"}, None), ({"transport": "https"}, None),
             ({"transport": "HTTPS"}, "RangeError"), ({"transport": ""}, "RangeError"),
             ({"transport": None}, "TypeError"), ({"transport": 1}, "TypeError")]
    for options, expected in cases:
        assert browser.execute_async_script(CREATE, f"{pages.allowed}/hostlet-client.js", options) == expected, options
