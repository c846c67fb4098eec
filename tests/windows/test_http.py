"""Every route of the Windows agent under Wine, with the answers the Linux agent gives: the same
portable HTTP layer behind Asio's I/O completion ports, as Wine provides them."""

import socket

import pytest

from conftest import ORIGIN, USER_ID, parse_answer

ADDED_HEADERS = {"x-content-type-options": "nosniff", "x-frame-options": "SAMEORIGIN",
                 "access-control-allow-origin": "*", "vary": "Origin"}


def expect_added_headers(answer):
    for name, value in ADDED_HEADERS.items():
        assert answer.header(name) == value, (name, answer.headers)


def test_health_check_reports_the_version_and_the_run_key(agent):
    answer = agent.get("/health-check")
    assert answer.status == 200
    assert answer.header("content-type") == "application/json"
    body = answer.json()
    assert list(body) == ["healthy", "currentVersion", "autostartEnabled"]
    assert body["healthy"] is True and body["autostartEnabled"] is True
    assert body["currentVersion"].count(".") == 2
    expect_added_headers(answer)


@pytest.mark.parametrize("query, can_open", [
    (f"user_id={USER_ID}", True),
    ("user_id=nobody", False),
    ("", False),
])
def test_can_open_follows_the_desktop_state(agent, query, can_open):
    answer = agent.get("/can-open?" + query)
    assert (answer.status, answer.body) == (200, b'{"canOpen":%s}' % (b"true" if can_open else b"false"))


def test_can_open_is_false_when_the_named_executable_is_missing(agent):
    state = (agent.folder / "desktop.json").read_text().replace("MorvexHostlet.exe", "Missing.exe")
    (agent.folder / "desktop.json").write_text(state)
    assert agent.get(f"/can-open?user_id={USER_ID}").body == b'{"canOpen":false}'


@pytest.mark.parametrize("method, target, origin, status, body", [
    ("GET", "/health-check", "http://evil.example", 403, b"403 Forbidden (/health-check)"),
    ("GET", "/health-check", None, 403, b"403 Forbidden (/health-check)"),
    ("GET", "/shutdown", "https://app.morvex.com", 403, b"403 Forbidden (/shutdown)"),
    ("GET", "/enable-autostart", ORIGIN + "/", 403, b"403 Forbidden (/enable-autostart)"),
    ("GET", "/nothing-here?a=1", ORIGIN, 404, b"404 Not Found (/nothing-here?a=1)"),
    ("POST", "/health-check", ORIGIN, 404, b"404 Not Found (/health-check)"),
])
def test_refusals_are_plain_text_and_change_nothing(agent, method, target, origin, status, body):
    headers = ("Content-Length: 0",) if method == "POST" else ()
    answer = agent.request(method, target, origin, headers)
    assert (answer.status, answer.body) == (status, body)
    assert answer.header("content-type") == "text/plain; charset=utf-8"
    expect_added_headers(answer)
    assert agent.running()
    assert agent.get("/health-check").json()["autostartEnabled"] is True


def test_head_answers_like_get_without_a_body(agent):
    for target, status in (("/health-check", 200), ("/nothing-here", 404)):
        raw = agent.exchange(b"HEAD %s HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: %s\r\nConnection: close\r\n\r\n"
                             % (target.encode(), ORIGIN.encode()))
        head, _, rest = raw.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 %d " % status), raw
        assert rest == b"", "a body after a HEAD answer"


@pytest.mark.parametrize("raw, status", [
    (b"hello\r\n\r\n", 400),
    (b"GET nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
    (b"GET /health-check HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400),
    # A request line beyond the 8 KiB header limit, and a header field beyond it.
    (b"GET /can-open?user_id=" + b"u" * 9000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414),
    (b"GET /can-open HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"f" * 9000 + b"\r\n\r\n", 400),
    # A TLS ClientHello: the Windows build speaks plain HTTP only and answers it as malformed.
    (bytes.fromhex("16030100a5010000a10303") + b"\0" * 160, 400),
])
def test_malformed_and_oversized_requests_are_refused_and_serving_goes_on(agent, raw, status):
    assert parse_answer(agent.exchange(raw)).status == status
    assert agent.get("/health-check").status == 200


def test_keep_alive_serves_several_requests_on_one_connection(agent):
    with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as connection:
        request = b"GET /can-open?user_id=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: %s\r\n\r\n" % (
            USER_ID.encode(), ORIGIN.encode())
        connection.sendall(request * 3)
        data = b""
        while data.count(b'{"canOpen":true}') < 3:
            chunk = connection.recv(65536)
            assert chunk, f"closed after {data!r}"
            data += chunk


def test_shutdown_answers_success_logs_ok_and_exits_zero(agent):
    answer = agent.get("/shutdown")
    assert (answer.status, answer.body) == (200, b'{"success":true}')
    assert agent.wait_for_exit() == 0
    assert agent.log().count("[app][INFO] OK .....\n") == 1, agent.log()
