#!/usr/bin/env python3
"""Measures the agent beside nginx serving the same answer, in one run: system calls per
keep-alive request, throughput and latency over plain HTTP and over TLS with the same
certificate (alternating the two servers so that drift on the machine hits both), latency while openers hang, start-up while the login-item
registration is slow, and what the idle agent costs. Prints one table."""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
AGENT = ROOT / "build" / "fakes" / "hostlet_fakes"  # `cmake --workflow --preset fakes`
FAKES = ROOT / "tests" / "fakes"
ORIGIN = "http://localhost:3000"
CAN_OPEN_BODY = '{"canOpen":true}'
CAN_OPEN = "/can-open?user_id=u"
NOT_FOUND = "/nothing-here"
OPENER_SLEEP_SECONDS = 3
HANGING_OPENERS = 16
SLOW_OSASCRIPT_SECONDS = 2
STRACE_REQUESTS = 1000
KEEP_ALIVE_SECONDS = 5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.001)
    raise RuntimeError(f"nothing listens on {port}")


def request_bytes(path, close=False):
    connection = "Connection: close\r\n" if close else ""
    return f"GET {path} HTTP/1.1\r\nHost: x\r\nOrigin: {ORIGIN}\r\n{connection}\r\n".encode()


def http_get(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(request_bytes(path, close=True))
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data


class KeepAliveClient:
    """One keep-alive connection that sends a request and reads its whole answer in turn."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def get(self, path):
        self.socket.sendall(request_bytes(path))
        while b"\r\n\r\n" not in self.buffer:
            self.receive()
        head, _, rest = self.buffer.partition(b"\r\n\r\n")
        length = int(re.search(rb"(?i)content-length:\s*(\d+)", head).group(1))
        while len(rest) < length:
            self.receive()
            head, _, rest = self.buffer.partition(b"\r\n\r\n")
        self.buffer = rest[length:]
        return head.split(b" ", 2)[1]

    def receive(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise RuntimeError("the server closed the connection")
        self.buffer += chunk

    def close(self):
        self.socket.close()


def threads_of(pids):
    return [int(tid) for pid in pids for tid in os.listdir(f"/proc/{pid}/task")]


def syscalls_per_request(pids, port, path, requests=STRACE_REQUESTS):
    """strace -f -c over `requests` sequential requests on one keep-alive connection: the
    calls per request in total and by name, the most frequent first."""
    client = KeepAliveClient(port)
    for _ in range(20):
        client.get(path)
    with tempfile.NamedTemporaryFile(prefix="hostlet-strace-", suffix=".txt") as summary:
        tracer = subprocess.Popen(
            ["strace", "-f", "-c", "-qq", "-o", summary.name] +
            [arg for tid in threads_of(pids) for arg in ("-p", str(tid))],
            stderr=subprocess.DEVNULL)
        time.sleep(1.0)  # attached to every thread by now
        for _ in range(requests):
            client.get(path)
        time.sleep(0.2)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=10)
        text = Path(summary.name).read_text()
    client.close()
    by_name = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
            by_name[fields[-1]] = int(fields[3]) / requests
    total = sum(by_name.values())
    ranked = sorted(by_name.items(), key=lambda item: -item[1])
    return total, ranked


def describe_calls(ranked):
    return ", ".join(f"{name} {count:.1f}" for name, count in ranked if count >= 0.05)


def context_switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        for line in Path(f"/proc/{pid}/task/{tid}/status").read_text().splitlines():
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                total += int(line.split()[1])
    return total


def idle_wakeups(pid, seconds=10):
    before = context_switches(pid)
    time.sleep(seconds)
    return context_switches(pid) - before


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class Agent:
    """The release binary started from a fake bundle, with the test suite's fake osascript
    on PATH and its fake URL opener (built in), which sleeps a few seconds."""

    def __init__(self, workdir, binary=AGENT):
        self.dir = Path(workdir)
        macos = self.dir / "MorvexHostlet.app" / "Contents" / "MacOS"
        macos.mkdir(parents=True)
        self.binary = macos / "MorvexHostlet"
        shutil.copy2(binary, self.binary)
        app = self.dir / "desktop-app"
        app.write_text("#!/bin/sh\n")
        app.chmod(0o755)
        (self.dir / "desktop.json").write_text(
            f'{{"appOrigin":"{ORIGIN}","authedUserIDs":["u"],"executablePath":"{app}","protocol":"morvex"}}')
        self.env = {
            "PATH": f"{FAKES}:/usr/bin:/bin",
            "HOSTLET_FAKE_LOGIN_ITEMS": str(self.dir / "login-items"),
            "HOSTLET_FAKE_OPENER_SLEEP": str(OPENER_SLEEP_SECONDS),
            "HOSTLET_LOG_LEVEL": "info",
        }
        self.port = free_port()
        self.process = None

    def start(self, extra_env=None):
        """Starts the agent; returns the time to its first answered /can-open."""
        env = dict(self.env, HOSTLET_SERVER_PORT=str(self.port), **(extra_env or {}))
        started = time.monotonic()
        self.process = subprocess.Popen([str(self.binary)], cwd=self.dir, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while True:
            try:
                if b"200 OK" in http_get(self.port, CAN_OPEN):
                    return time.monotonic() - started
            except OSError:
                pass
            if self.process.poll() is not None:
                raise RuntimeError("the agent exited at start")

    def wait_ready(self, timeout=10.0):
        """Until the login-item registration at start is over."""
        deadline = time.monotonic() + timeout
        log = self.dir / "logs" / "MorvexHostlet.log"
        while "App Ready!" not in (log.read_text() if log.exists() else ""):
            if time.monotonic() > deadline:
                raise RuntimeError("the agent never became ready")
            time.sleep(0.01)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=15)


class Nginx:
    """nginx with one worker per core on other loopback ports, serving a static file with
    the agent's can-open body: over plain HTTP, and over TLS with the agent's certificate."""

    def __init__(self, workdir, certificate, key):
        self.dir = Path(workdir)
        (self.dir / "www").mkdir()
        (self.dir / "www" / "can-open").write_text(CAN_OPEN_BODY)
        self.port = free_port()
        self.tls_port = free_port()
        conf = self.dir / "nginx.conf"
        conf.write_text(f"""
worker_processes {os.cpu_count()};
daemon off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  default_type application/json;
  keepalive_requests 1000000;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.dir}/www;
  }}
  server {{
    listen 127.0.0.1:{self.tls_port} ssl;
    ssl_certificate {certificate};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {self.dir}/www;
  }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(self.dir)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port)

    def pids(self):
        children = Path(f"/proc/{self.process.pid}/task/{self.process.pid}/children").read_text().split()
        return [self.process.pid] + [int(pid) for pid in children]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def wrk(port, path, seconds, connections=50, threads=2, expect_errors=False, scheme="http", close=False):
    """One wrk run; with `close`, every request on a new connection (and a new TLS handshake)."""
    headers = ["-H", f"Origin: {ORIGIN}"] + (["-H", "Connection: close"] if close else [])
    out = subprocess.run(
        ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency", *headers,
         f"{scheme}://127.0.0.1:{port}{path}"], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors and not expect_errors:
        raise RuntimeError(f"wrk saw {errors.group(1)} error answers on {path}")

    def milliseconds(value, unit):
        return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]

    def percentile(name):
        return milliseconds(*re.search(rf"\s{name}%\s+([\d.]+)(us|ms|s)\b", out).groups())

    maximum = milliseconds(*re.search(r"Latency\s+\S+\s+\S+\s+([\d.]+)(us|ms|s)\b", out).groups())
    return {"rps": rps, "p50": percentile("50"), "p99": percentile("99"), "max": maximum, "requests": requests}


def latency_while_openers_hang(agent, seconds=2):
    """/can-open from one connection while HANGING_OPENERS /open-url requests wait on
    openers that sleep; the openers' answers are collected afterwards."""
    openers = []
    for _ in range(HANGING_OPENERS):
        s = socket.create_connection(("127.0.0.1", agent.port), timeout=OPENER_SLEEP_SECONDS + 10)
        s.sendall(request_bytes("/open-url?path=x&user_id=u"))
        openers.append(s)
    time.sleep(0.3)  # every opener has started and sleeps
    run = wrk(agent.port, CAN_OPEN, seconds, connections=1, threads=1)
    opened = 0
    for s in openers:
        opened += b'{"opened":true}' in s.recv(65536)
        s.close()
    if opened != HANGING_OPENERS:
        raise RuntimeError(f"only {opened} of {HANGING_OPENERS} openers answered")
    return run


def spawn_cost_ms(env, runs):
    """Mean cost of running the fake osascript once, as the health check does."""
    command = [str(FAKES / "osascript"), "-e", 'tell application "System Events" to get the name of every login item']
    started = time.monotonic()
    for _ in range(runs):
        subprocess.run(command, env=env, stdout=subprocess.DEVNULL, check=True)
    return (time.monotonic() - started) / runs * 1000


def median_of(runs, key):
    return statistics.median(run[key] for run in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=int, default=4, help="length of one wrk run")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds per comparison")
    parser.add_argument("--agent", type=Path, default=AGENT, help="the agent binary, built with the fakes")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="hostlet-bench-") as workdir:
        os.chmod(workdir, 0o755)  # nginx's workers run as an unprivileged user
        for name in ("agent", "nginx"):
            (Path(workdir) / name).mkdir()
        agent = Agent(Path(workdir) / "agent", args.agent)
        nginx = None
        try:
            slow_startups = []
            for _ in range(5):
                slow_startups.append(agent.start({"HOSTLET_FAKE_OSASCRIPT_SLEEP": str(SLOW_OSASCRIPT_SECONDS)}) * 1000)
                agent.stop()
            # The agent has made its certificate at its first start; nginx serves TLS with it.
            tls_dir = agent.dir / "tls"
            nginx = Nginx(Path(workdir) / "nginx", tls_dir / "MorvexHostlet.crt", tls_dir / "MorvexHostlet.key")

            agent.start()
            agent.wait_ready()
            time.sleep(0.5)
            idle_rss = rss_kib(agent.process.pid)
            # Idle means no connection either: the first one's deadlines have come due.
            time.sleep(KEEP_ALIVE_SECONDS + 1)
            idle_wakeups_fresh = idle_wakeups(agent.process.pid)

            calls = {
                "404": syscalls_per_request([agent.process.pid], agent.port, NOT_FOUND),
                "can-open": syscalls_per_request([agent.process.pid], agent.port, CAN_OPEN),
                "nginx": syscalls_per_request(nginx.pids(), nginx.port, "/can-open"),
            }

            agent_runs, nginx_runs, bare_runs = [], [], []
            for _ in range(args.rounds):
                agent_runs.append(wrk(agent.port, CAN_OPEN, args.seconds))
                nginx_runs.append(wrk(nginx.port, "/can-open", args.seconds))
                # An unknown path is answered without reading the desktop state: the
                # HTTP layer's own ceiling.
                bare_runs.append(wrk(agent.port, NOT_FOUND, args.seconds, expect_errors=True))
            tls_runs = {"agent-404": [], "agent": [], "nginx": [], "agent-close": [], "nginx-close": []}
            for _ in range(args.rounds):
                tls_runs["agent"].append(wrk(agent.port, CAN_OPEN, args.seconds, scheme="https"))
                tls_runs["nginx"].append(wrk(nginx.tls_port, "/can-open", args.seconds, scheme="https"))
                tls_runs["agent-404"].append(wrk(agent.port, NOT_FOUND, args.seconds, scheme="https", expect_errors=True))
                tls_runs["agent-close"].append(wrk(agent.port, CAN_OPEN, args.seconds, scheme="https", close=True))
                tls_runs["nginx-close"].append(wrk(nginx.tls_port, "/can-open", args.seconds, scheme="https", close=True))
            served = sum(run["requests"] for runs in [agent_runs, bare_runs, *tls_runs.values()] for run in runs)
            loaded_rss = rss_kib(agent.process.pid)

            quiet_run = wrk(agent.port, CAN_OPEN, 2, connections=1, threads=1)
            hanging_run = latency_while_openers_hang(agent)

            env = dict(agent.env)
            health_runs, spawn_costs = [], []
            for _ in range(args.rounds):
                health_runs.append(wrk(agent.port, "/health-check", args.seconds, connections=1, threads=1))
                spawn_costs.append(spawn_cost_ms(env, 100))
            health_mean = 1000.0 / median_of(health_runs, "rps")
            spawn_mean = statistics.median(spawn_costs)

            time.sleep(KEEP_ALIVE_SECONDS + 1)  # every connection of the runs above has closed
            idle_wakeups_loaded = idle_wakeups(agent.process.pid)
            agent.stop()
        finally:
            if nginx:
                nginx.stop()
            if agent.process and agent.process.poll() is None:
                agent.process.kill()

    agent_rps, nginx_rps = median_of(agent_runs, "rps"), median_of(nginx_runs, "rps")
    bare_rps = median_of(bare_runs, "rps")
    tls_rps = {name: median_of(runs, "rps") for name, runs in tls_runs.items()}
    (calls_404, ranked_404), (calls_can_open, ranked_can_open), (calls_nginx, ranked_nginx) = (
        calls["404"], calls["can-open"], calls["nginx"])
    rows = [
        ("system calls per keep-alive 404 answer", f"{calls_404:.1f}", f"{calls_nginx:.1f}", "≤ 4"),
        ("system calls per keep-alive /can-open", f"{calls_can_open:.1f}", f"{calls_nginx:.1f}", "≤ 17"),
        ("404 answer requests/s, agent ÷ nginx", f"{bare_rps / nginx_rps:.2f}", "", "≥ 1.2"),
        ("/can-open requests/s, agent ÷ nginx", f"{agent_rps / nginx_rps:.2f}", "", "≥ 0.6"),
        ("404 answer requests/s", f"{bare_rps:,.0f}", f"{nginx_rps:,.0f}", ""),
        ("/can-open requests/s", f"{agent_rps:,.0f}", f"{nginx_rps:,.0f}", ""),
        ("TLS keep-alive 404 answer requests/s, agent ÷ nginx", f"{tls_rps['agent-404'] / tls_rps['nginx']:.2f}", "", "≥ 1.0"),
        ("TLS keep-alive /can-open requests/s, agent ÷ nginx", f"{tls_rps['agent'] / tls_rps['nginx']:.2f}", "", "≥ 1.0"),
        ("TLS handshake per request, time per request, agent ÷ nginx",
         f"{tls_rps['nginx-close'] / tls_rps['agent-close']:.2f}", "", "≤ 1.5"),
        ("TLS keep-alive 404 answer / /can-open requests/s", f"{tls_rps['agent-404']:,.0f} / {tls_rps['agent']:,.0f}",
         f"{tls_rps['nginx']:,.0f}", ""),
        ("TLS handshake per request, /can-open requests/s", f"{tls_rps['agent-close']:,.0f}",
         f"{tls_rps['nginx-close']:,.0f}", ""),
        ("/can-open p50 / p99, 50 connections", f"{median_of(agent_runs, 'p50'):.2f} / {median_of(agent_runs, 'p99'):.2f} ms",
         f"{median_of(nginx_runs, 'p50'):.2f} / {median_of(nginx_runs, 'p99'):.2f} ms", ""),
        (f"/can-open p50 / p99 / max, 1 connection, {HANGING_OPENERS} openers hanging",
         f"{hanging_run['p50']:.2f} / {hanging_run['p99']:.2f} / {hanging_run['max']:.2f} ms", "", "p99 ≤ 5 ms"),
        ("/can-open p50 / p99 / max, 1 connection, nothing hanging",
         f"{quiet_run['p50']:.2f} / {quiet_run['p99']:.2f} / {quiet_run['max']:.2f} ms", "", ""),
        (f"start to first answered /can-open, osascript taking {SLOW_OSASCRIPT_SECONDS} s, median of 5",
         f"{statistics.median(slow_startups):.1f} ms", "", "≤ 20 ms"),
        ("idle wake-ups in 10 s (context switches of all threads), no connections: after start / after load",
         f"{idle_wakeups_fresh} / {idle_wakeups_loaded}", "", "0"),
        ("resident memory idle after start", f"{idle_rss / 1024:.1f} MiB", "", "≤ 4 MiB"),
        (f"resident memory after {served:,} requests", f"{loaded_rss / 1024:.1f} MiB (+{(loaded_rss - idle_rss) / 1024:.2f})",
         "", "growth ≤ 1 MiB"),
        ("/health-check time ÷ bare osascript spawn", f"{health_mean / spawn_mean:.2f}", "", "≤ 1.2"),
        ("/health-check mean time, 1 connection / bare osascript spawn", f"{health_mean:.2f} / {spawn_mean:.2f} ms", "", ""),
    ]
    print(f"hostlet benchmark, {time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, "
          f"wrk {args.seconds} s × {args.rounds} rounds, nginx with {os.cpu_count()} workers\n")
    print("| measure | hostlet | nginx | goal |\n|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print("\nsystem calls per request, by name (strace -f -c, "
          f"{STRACE_REQUESTS} sequential requests on one keep-alive connection):")
    print(f"- 404 answer: {describe_calls(ranked_404)}")
    print(f"- /can-open: {describe_calls(ranked_can_open)}")
    print(f"- nginx: {describe_calls(ranked_nginx)}")

    import flood  # it builds on this module's agent
    flood.raise_descriptor_limit()
    print("\nfloods of connections that start a TLS handshake, each against a fresh agent (bench/flood.py):\n")
    flood.print_table(["hostlet"], [flood.measure(args.agent)])


if __name__ == "__main__":
    main()
