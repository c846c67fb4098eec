"""web/hostlet-client.js and web/example.html in Firefox (Debian's firefox-esr, headless, over
WebDriver BiDi) from an HTTPS page whose address Firefox is told to treat as public, like the
product's own site. Firefox as shipped asks the user before such a page reaches the loopback
address, and keeps the answer as the site's 'loopback-network' permission; the tests store
that answer through WebDriver BiDi, as the prompt's buttons would. Once allowed, Firefox lets
the page call plain HTTP on the loopback address, so the client stays there; with plain HTTP
made unreachable, it reaches the agent over HTTPS once the profile trusts the agent's
certificate.
"""

import http.server
import threading

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import USER_ID, free_port
from test_web_client import (ODD_PATH, RECORDED_CALLS, call, covers_not_running_and_blocked, failure, logged_calls,
                             open_page, status, status_text)
from test_webkit import FETCH, Counted

# Each test starts a Firefox of its own, which takes 15 s or more on a busy machine.
pytestmark = pytest.mark.timeout(150)

HEALTHY = {"healthy": True, "currentVersion": "0.0.8", "autostartEnabled": True}


def public(pages):
    """Firefox treats the product's page as a public site's (its address would be one)."""
    return {"network.lna.address_space.public.override": pages.public.removeprefix("https://")}


def plain_http_unreachable():
    """Plain HTTP goes to a proxy that nothing listens on, also for the loopback address;
    HTTPS still goes straight to its server."""
    return {"network.proxy.type": 1, "network.proxy.http": "127.0.0.1", "network.proxy.http_port": free_port(),
            "network.proxy.allow_hijacking_localhost": True}


def assert_plain_http_never_reaches_a_server(browser, pages):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counted)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        browser.get(f"{pages.public}/example.html")
        requests_before = Counted.requests
        outcome = browser.execute_async_script(FETCH, f"http://127.0.0.1:{server.server_address[1]}/health-check")
        assert outcome == "TypeError: NetworkError when attempting to fetch resource."
        assert Counted.requests == requests_before
    finally:
        server.shutdown()
        server.server_close()


def recorded_calls(browser, pages, port, transport):
    """healthCheck, canOpen and openUrl through one client, with the origin of each request sent."""
    calls = [("healthCheck", []), ("canOpen", [USER_ID]), ("openUrl", ["project/42", USER_ID])]
    options = {"port": port, "timeoutMs": 3000, "transport": transport}
    return browser.execute_async_script(RECORDED_CALLS, f"{pages.public}/hostlet-client.js", options, calls)


def allowed_firefox(firefox, pages, prefs=None, trusted=()):
    """Firefox where the user has allowed the product's site to reach this device."""
    browser = firefox({**public(pages), **(prefs or {})}, trusted)
    browser.set_permission(pages.public, "loopback-network", "granted")
    return browser


def test_an_https_page_reaches_the_agent_over_plain_http_and_auto_stays_there(firefox, pages, agent):
    """Firefox treats the loopback address as trustworthy, so an HTTPS page may call plain HTTP
    there. HTTPS would answer too (the profile trusts the agent's certificate), yet 'auto'
    never leaves plain HTTP."""
    agent.set_app_origin(pages.public)
    browser = allowed_firefox(firefox, pages, trusted=[agent.certificate()])

    # The permission reads 'granted', so the example page connects as it loads.
    assert open_page(browser, pages.public, agent.port) == "ready"
    browser.find_element(By.ID, "open").click()
    WebDriverWait(browser, 10).until(lambda driver: status(driver) == "opened")
    assert logged_calls(browser) == [("healthCheck", "ok"), ("canOpen", "ok"), ("openUrl", "ok")]

    expected = [{"ok": HEALTHY}, {"ok": {"canOpen": True}}, {"ok": {"opened": True}}]
    plain, secure = f"http://127.0.0.1:{agent.port}", f"https://127.0.0.1:{agent.port}"
    for transport, origin in [("auto", plain), ("https", secure)]:
        assert recorded_calls(browser, pages, agent.port, transport) == {"outcomes": expected, "origins": [origin] * 3}
    assert call(browser, pages.public, agent.port, "openUrl", ODD_PATH, USER_ID) == {"ok": {"opened": True}}
    assert agent.opener_calls() == [["morvex://project/42"]] * 3 + [[f"morvex://{ODD_PATH}"]]


def test_without_plain_http_auto_falls_back_to_https_once_the_certificate_is_trusted(firefox, pages, agent):
    agent.set_app_origin(pages.public)
    browser = allowed_firefox(firefox, pages, plain_http_unreachable(), trusted=[agent.certificate()])
    assert open_page(browser, pages.public, agent.port) == "ready"

    # The first call tries plain HTTP, then HTTPS; the client keeps to HTTPS after that.
    plain, secure = f"http://127.0.0.1:{agent.port}", f"https://127.0.0.1:{agent.port}"
    run = recorded_calls(browser, pages, agent.port, "auto")
    assert run == {"outcomes": [{"ok": HEALTHY}, {"ok": {"canOpen": True}}, {"ok": {"opened": True}}],
                   "origins": [plain, secure, secure, secure]}
    assert call(browser, pages.public, agent.port, "canOpen", "someone-else") == {"ok": {"canOpen": False}}
    assert agent.opener_calls() == [["morvex://project/42"]]


def test_without_plain_http_or_the_trust_the_agent_is_not_reachable(firefox, pages, agent):
    agent.set_app_origin(pages.public)
    agent.certificate()  # it exists, but this profile does not trust it
    browser = allowed_firefox(firefox, pages, plain_http_unreachable())
    assert_plain_http_never_reaches_a_server(browser, pages)

    for method, args in [("healthCheck", ()), ("canOpen", (USER_ID,)), ("openUrl", ("project/42", USER_ID))]:
        error = failure(call(browser, pages.public, agent.port, method, *args))
        assert (error["kind"], error["status"]) == ("not-reachable", None), method
        assert f"http://127.0.0.1:{agent.port} or https://127.0.0.1:{agent.port}" in error["message"]
    assert agent.opener_calls() == []

    # The agent runs, but the browser will not talk to it: the page's text says it may be either.
    assert open_page(browser, pages.public, agent.port) == "not-reachable"
    assert covers_not_running_and_blocked(status_text(browser)), status_text(browser)


def test_the_local_network_prompt_holds_the_call_and_a_denial_is_told_apart(firefox, pages, agent):
    """Firefox's preferences as shipped: network.lna.blocking is on, so the browser asks."""
    agent.set_app_origin(pages.public)
    browser = firefox(public(pages))

    # Before the user is asked, the page only offers to connect.
    assert open_page(browser, pages.public, agent.port) == "idle"
    assert call(browser, pages.public, agent.port, "loopbackPermission") == {"ok": "prompt"}

    # Unanswered, the prompt holds the request, and the client's deadline ends the call first.
    error = failure(call(browser, pages.public, agent.port, "openUrl", "project/42", USER_ID, timeout_ms=1000))
    assert error["kind"] == "not-reachable"
    assert "no answer within 1000 ms" in error["message"]

    # Denied: the request fails at once, the permission reads 'denied', and the page, on load,
    # calls nothing and points to the site settings.
    browser.set_permission(pages.public, "loopback-network", "denied")
    error = failure(call(browser, pages.public, agent.port, "openUrl", "project/42", USER_ID))
    assert error["kind"] == "permission-denied"
    assert call(browser, pages.public, agent.port, "loopbackPermission") == {"ok": "denied"}
    assert open_page(browser, pages.public, agent.port) == "permission-denied"
    assert "site settings" in status_text(browser)
    assert logged_calls(browser) == []
    assert agent.opener_calls() == []


def test_with_the_prompts_switched_off_the_call_goes_straight_through(firefox, pages, agent):
    """What holds the call above is network.lna.blocking, on as Debian ships the browser."""
    agent.set_app_origin(pages.public)
    browser = firefox({**public(pages), "network.lna.blocking": False})
    assert call(browser, pages.public, agent.port, "openUrl", "project/42", USER_ID) == {"ok": {"opened": True}}
    assert agent.opener_calls() == [["morvex://project/42"]]
