"""What the Python test suites share to speak to an agent over raw sockets: a free port, waiting
for a condition, a request written byte for byte and the answer read back as sent."""

import json
import socket
import time
from dataclasses import dataclass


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

    def json(self):
        return json.loads(self.body)


def parse_answer(data):
    head, separator, body = data.partition(b"\r\n\r\n")
    assert separator, f"no complete answer: {data[:200]!r}"
    status_line, *lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return Answer(int(status_line.split(" ")[1]), headers, body)


def request_text(method, target, port, origin, headers=()):
    """A request that closes its connection, with an Origin header unless `origin` is None."""
    lines = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close"]
    if origin is not None:
        lines.append(f"Origin: {origin}")
    lines += headers
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
