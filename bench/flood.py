#!/usr/bin/env python3
"""Floods of connections that start a TLS handshake, against the agent: what such a connection
costs while it stalls, what a finished idle TLS connection costs, whether the memory comes back
once the flood is over, and how long a plain request waits during a flood. Part of `make bench`;
alone, `python3 bench/flood.py [--agent BINARY ...]` measures each agent binary given in turn in
one run (a build before a change beside one after it), printing one column per binary."""

import argparse
import resource
import socket
import ssl
import statistics
import tempfile
import threading
import time
from pathlib import Path

from bench import AGENT, CAN_OPEN, Agent, http_get, rss_kib

# A record header and a ClientHello header that claims 131,396 bytes, and nothing more.
CLAIMS_TOO_MUCH = bytes.fromhex("160301000401020144")
# A record header and the first byte of a ClientHello's header.
STALLS = bytes.fromhex("160301000401")
CLAIM_FLOOD = 1500
STALLED = 500          # below the agent's bound of connections, so that each one stays
IDLE_TLS = 500
LATENCY_FLOOD = 2000
SETTLE_SECONDS = 1.0
AFTER_SECONDS = 10


def raise_descriptor_limit():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def open_connections(port, count, first_bytes):
    connections = []
    for _ in range(count):
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=5)
            connection.sendall(first_bytes)
        except OSError:
            continue  # refused or reset: the agent made room
        connections.append(connection)
    return connections


def close_all(connections):
    for connection in connections:
        connection.close()


def tls_connections(port, count):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    connections = []
    for _ in range(count):
        raw = socket.create_connection(("127.0.0.1", port), timeout=5)
        connections.append(context.wrap_socket(raw, server_hostname="127.0.0.1"))
    return connections


def settled_rss(pid):
    """The resident size once the agent has taken in what was sent: when it stops changing."""
    last, deadline = rss_kib(pid), time.monotonic() + 10
    while time.monotonic() < deadline:
        time.sleep(SETTLE_SECONDS / 2)
        now = rss_kib(pid)
        if now == last:
            return now
        last = now
    return last


def timed_request(port):
    """How long a plain /can-open on a new connection takes, in ms; a request that fails (it
    times out after 5 s) counts as the time it took to fail."""
    started = time.monotonic()
    try:
        http_get(port, CAN_OPEN)
    except OSError:
        pass
    return (time.monotonic() - started) * 1000


def plain_latency_during_flood(port):
    """Plain /can-open requests, each on a new connection, while another thread opens
    LATENCY_FLOOD connections that claim too much; the slowest and the median, in ms, and one
    right after the flood."""
    flood = []
    done = threading.Event()

    def flood_it():
        flood.extend(open_connections(port, LATENCY_FLOOD, CLAIMS_TOO_MUCH))
        done.set()

    thread = threading.Thread(target=flood_it)
    thread.start()
    times = []
    while not done.is_set() or len(times) < 20:
        times.append(timed_request(port))
    thread.join()
    right_after = timed_request(port)
    return flood, {"slowest": max(times), "median": statistics.median(times), "right_after": right_after}


def scenario(binary, flood):
    """A fresh agent, TLS set up as after a first Safari visit: its resident size idle, with what
    `flood(port)` holds open, 4 s and 10 s after that closed, and what `flood` measured."""
    with tempfile.TemporaryDirectory(prefix="hostlet-flood-") as workdir:
        agent = Agent(Path(workdir), binary)
        agent.start()
        agent.wait_ready()
        pid, port = agent.process.pid, agent.port
        try:
            close_all(tls_connections(port, 1))
            idle = settled_rss(pid)
            held, measured = flood(port)
            during = settled_rss(pid)
            close_all(held)
            time.sleep(4)
            after_4s = rss_kib(pid)
            time.sleep(AFTER_SECONDS - 4)
            after_10s = rss_kib(pid)
        finally:
            agent.stop()
    return {"idle": idle, "during": during, "count": len(held), "after_4s": after_4s, "after_10s": after_10s,
            **measured}


def measure(binary):
    """Each flood against a fresh agent of this binary."""
    return {
        "claims": scenario(binary, lambda port: (open_connections(port, CLAIM_FLOOD, CLAIMS_TOO_MUCH), {})),
        "stalls": scenario(binary, lambda port: (open_connections(port, STALLED, STALLS), {})),
        "idle_tls": scenario(binary, lambda port: (tls_connections(port, IDLE_TLS), {})),
        "latency": scenario(binary, plain_latency_during_flood),
    }


def rows(columns):
    """The table's rows: a measure, one figure per column, the goal."""
    def each(format_one):
        return [format_one(figures) for figures in columns]

    def per_connection(run):
        return (run["during"] - run["idle"]) / max(run["count"], 1)

    def after(run):
        return f"+{(run['after_4s'] - run['idle']) / 1024:.2f} / +{(run['after_10s'] - run['idle']) / 1024:.2f} MiB"

    return [
        ("resident memory idle, TLS set up", each(lambda f: f"{f['claims']['idle'] / 1024:.1f} MiB"), ""),
        (f"{CLAIM_FLOOD} connections, each a ClientHello header claiming 131,396 bytes: peak above idle",
         each(lambda f: f"+{(f['claims']['during'] - f['claims']['idle']) / 1024:.1f} MiB"), ""),
        ("… 4 s / 10 s after they closed, above idle", each(lambda f: after(f["claims"])), "10 s: ≤ +1 MiB"),
        (f"{STALLED} connections stalled after 6 bytes of a handshake, per connection",
         each(lambda f: f"{per_connection(f['stalls']):.1f} KiB"), "≤ 16 KiB"),
        ("… 4 s / 10 s after they closed, above idle", each(lambda f: after(f["stalls"])), "10 s: ≤ +1 MiB"),
        (f"{IDLE_TLS} finished idle TLS connections, per connection",
         each(lambda f: f"{per_connection(f['idle_tls']):.1f} KiB"), ""),
        ("… 4 s / 10 s after they closed, above idle", each(lambda f: after(f["idle_tls"])), "10 s: ≤ +1 MiB"),
        (f"plain /can-open on a new connection during a flood of {LATENCY_FLOOD} claims: slowest / median",
         each(lambda f: f"{f['latency']['slowest']:.1f} / {f['latency']['median']:.1f} ms"), "≤ 100 ms"),
        ("… right after the flood", each(lambda f: f"{f['latency']['right_after']:.1f} ms"), ""),
        ("… 4 s / 10 s after the flood closed, above idle", each(lambda f: after(f["latency"])), "10 s: ≤ +1 MiB"),
    ]


def print_table(names, columns):
    print("| measure | " + " | ".join(names) + " | goal |")
    print("|---|" + "---|" * len(names) + "---|")
    for measure, figures, goal in rows(columns):
        print(f"| {measure} | " + " | ".join(figures) + f" | {goal} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--agent", action="append", type=Path,
                        help=f"an agent binary built with the fakes (default {AGENT}); repeat to compare")
    args = parser.parse_args()
    raise_descriptor_limit()
    binaries = args.agent or [AGENT]
    print_table([str(binary) for binary in binaries], [measure(binary) for binary in binaries])


if __name__ == "__main__":
    main()
