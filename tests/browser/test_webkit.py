"""web/hostlet-client.js and web/example.html in WebKit, the engine of Safari, from an HTTPS
page. WebKit blocks plain HTTP to the loopback address from such a page, so the client
reaches the agent over HTTPS on the same port, once the system trusts the agent's own
certificate.
"""

import http.server
import threading

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import USER_ID
from test_web_client import (ODD_PATH, call, covers_not_running_and_blocked, failure, logged_calls, open_page, status,
                             status_text, wait_for_status)

FETCH = """
const [url, done] = arguments;
fetch(url, { cache: 'no-store' }).then((response) => done(response.status), (error) => done(String(error)));
"""


class Counted(http.server.BaseHTTPRequestHandler):
    """A plain HTTP server on the loopback address that counts the requests reaching it."""
    requests = 0

    def do_GET(self):
        type(self).requests += 1
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


def test_plain_http_to_the_loopback_address_is_blocked_from_an_https_page(webkit, pages):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counted)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        browser = webkit()
        browser.get(f"{pages.public}/example.html")
        port = server.server_address[1]
        for host in ("127.0.0.1", "localhost"):
            outcome = browser.execute_async_script(FETCH, f"http://{host}:{port}/health-check")
            assert outcome != 200, (f"this WebKit lets an HTTPS page fetch http://{host} on the loopback address: "
                                    "the client's fallback to HTTPS is then no longer what makes Safari work")
            assert outcome == "TypeError: Load failed", host
        assert Counted.requests == 0
    finally:
        server.shutdown()
        server.server_close()


def test_auto_reaches_the_agent_over_https_once_its_certificate_is_trusted(webkit, pages, agent):
    agent.set_app_origin(pages.public)
    browser = webkit(agent.certificate())

    # The example page as it is: WebKit reports no loopback permission, so it waits for a click.
    assert open_page(browser, pages.public, agent.port) == "idle"
    assert call(browser, pages.public, agent.port, "loopbackPermission") == {"ok": "unknown"}
    browser.find_element(By.ID, "connect").click()
    assert wait_for_status(browser) == "ready"
    browser.find_element(By.ID, "open").click()
    WebDriverWait(browser, 10).until(lambda driver: status(driver) == "opened")
    assert logged_calls(browser) == [("healthCheck", "ok"), ("canOpen", "ok"), ("openUrl", "ok")]
    assert agent.opener_calls() == [["morvex://project/42"]]

    calls = [
        ("healthCheck", (), {"healthy": True, "currentVersion": "0.0.8", "autostartEnabled": True}),
        ("canOpen", (USER_ID,), {"canOpen": True}),
        ("canOpen", ("someone-else",), {"canOpen": False}),
        ("openUrl", (ODD_PATH, USER_ID), {"opened": True}),
    ]
    for method, args, expected in calls:
        assert call(browser, pages.public, agent.port, method, *args) == {"ok": expected}, method
    assert agent.opener_calls() == [["morvex://project/42"], [f"morvex://{ODD_PATH}"]]


@pytest.mark.parametrize("transport, reached", [("https", True), ("http", False)])
def test_a_fixed_transport_is_the_only_one_tried(webkit, pages, agent, transport, reached):
    agent.set_app_origin(pages.public)
    browser = webkit(agent.certificate())
    outcome = call(browser, pages.public, agent.port, "canOpen", USER_ID, transport=transport)
    if reached:
        assert outcome == {"ok": {"canOpen": True}}
    else:
        assert failure(outcome)["kind"] == "not-reachable"


def test_without_the_trust_the_agent_is_not_reachable(webkit, pages, agent):
    agent.set_app_origin(pages.public)
    agent.certificate()  # it exists, but this browser's system does not trust it
    browser = webkit()
    for method, args in [("healthCheck", ()), ("canOpen", (USER_ID,)), ("openUrl", ("project/42", USER_ID))]:
        error = failure(call(browser, pages.public, agent.port, method, *args))
        assert (error["kind"], error["status"]) == ("not-reachable", None), method
        assert f"http://127.0.0.1:{agent.port} or https://127.0.0.1:{agent.port}" in error["message"]
    assert agent.opener_calls() == []

    # The agent runs, but the browser blocks it: the page's text says it may be either.
    browser.find_element(By.ID, "connect").click()
    assert wait_for_status(browser) == "not-reachable"
    assert covers_not_running_and_blocked(status_text(browser)), status_text(browser)
