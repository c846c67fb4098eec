#!/usr/bin/env python3
"""Measures the agent beside nginx serving the same answer, alternating the two so that
drift on the machine hits both, and prints one table: ratios first, absolute figures second."""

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
AGENT = ROOT / "build" / "hostlet"
FAKES = ROOT / "tests" / "e2e" / "fake"
ORIGIN = "http://localhost:3000"
CAN_OPEN_BODY = '{"canOpen":true}'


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


def http_get(port, path, origin=ORIGIN):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nOrigin: {origin}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class Agent:
    """The release binary started from a fake bundle, with a fake osascript on PATH."""

    def __init__(self, workdir):
        self.dir = Path(workdir)
        macos = self.dir / "MorvexHostlet.app" / "Contents" / "MacOS"
        macos.mkdir(parents=True)
        self.binary = macos / "MorvexHostlet"
        shutil.copy2(AGENT, self.binary)
        app = self.dir / "desktop-app"
        app.write_text("#!/bin/sh\n")
        app.chmod(0o755)
        (self.dir / "desktop.json").write_text(
            f'{{"appOrigin":"{ORIGIN}","authedUserIDs":["u"],"executablePath":"{app}","protocol":"morvex"}}')
        self.env = {
            "PATH": f"{FAKES}:/usr/bin:/bin",
            "HOSTLET_FAKE_LOGIN_ITEMS": str(self.dir / "login-items"),
            "HOSTLET_LOG_LEVEL": "info",
        }
        self.port = free_port()
        self.process = None

    def start(self):
        env = dict(self.env, HOSTLET_SERVER_PORT=str(self.port))
        started = time.monotonic()
        self.process = subprocess.Popen([str(self.binary)], cwd=self.dir, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Time to the first answered health check, polling as fast as the loop can.
        while True:
            try:
                if b"200 OK" in http_get(self.port, "/health-check"):
                    return time.monotonic() - started
            except OSError:
                pass
            if self.process.poll() is not None:
                raise RuntimeError("the agent exited at start")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


class Nginx:
    """nginx on another loopback port, serving a static file with the agent's can-open body."""

    def __init__(self, workdir):
        self.dir = Path(workdir)
        (self.dir / "www").mkdir()
        (self.dir / "www" / "can-open").write_text(CAN_OPEN_BODY)
        self.port = free_port()
        conf = self.dir / "nginx.conf"
        conf.write_text(f"""
worker_processes 2;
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
}}
""")
        self.process = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(self.dir)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def wrk(port, path, seconds, connections=50, threads=2, expect_errors=False):
    out = subprocess.run(
        ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency", "-H", f"Origin: {ORIGIN}",
         f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors and not expect_errors:
        raise RuntimeError(f"wrk saw {errors.group(1)} error answers on {path}")

    def percentile(name):
        value, unit = re.search(rf"\s{name}%\s+([\d.]+)(us|ms|s)\b", out).groups()
        return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]

    return {"rps": rps, "p50": percentile("50"), "p99": percentile("99"), "requests": requests}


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
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="hostlet-bench-") as workdir:
        os.chmod(workdir, 0o755)  # nginx's workers run as an unprivileged user
        for name in ("agent", "nginx"):
            (Path(workdir) / name).mkdir()
        agent = Agent(Path(workdir) / "agent")
        nginx = Nginx(Path(workdir) / "nginx")
        try:
            startups = []
            for _ in range(5):
                startups.append(agent.start() * 1000)
                agent.stop()
            agent.start()
            time.sleep(0.5)
            idle_rss = rss_kib(agent.process.pid)

            agent_runs, nginx_runs, bare_runs = [], [], []
            for _ in range(args.rounds):
                agent_runs.append(wrk(agent.port, "/can-open?user_id=u", args.seconds))
                nginx_runs.append(wrk(nginx.port, "/can-open", args.seconds))
                # An unknown path is answered without reading the desktop state: the
                # HTTP layer's own ceiling.
                bare_runs.append(wrk(agent.port, "/nothing-here", args.seconds, expect_errors=True))
            served = sum(run["requests"] for run in agent_runs)
            while served < 100_000:
                served += wrk(agent.port, "/can-open?user_id=u", args.seconds)["requests"]
            loaded_rss = rss_kib(agent.process.pid)

            env = dict(agent.env)
            health_runs, spawn_costs = [], []
            for _ in range(args.rounds):
                health_runs.append(wrk(agent.port, "/health-check", args.seconds, connections=1, threads=1))
                spawn_costs.append(spawn_cost_ms(env, 100))
            health_mean = 1000.0 / median_of(health_runs, "rps")
            spawn_mean = statistics.median(spawn_costs)
            agent.stop()
        finally:
            nginx.stop()
            if agent.process and agent.process.poll() is None:
                agent.process.kill()

    agent_rps, nginx_rps = median_of(agent_runs, "rps"), median_of(nginx_runs, "rps")
    bare_rps = median_of(bare_runs, "rps")
    rows = [
        ("/can-open requests/s, agent ÷ nginx", f"{agent_rps / nginx_rps:.2f}", "≥ 0.75"),
        ("404 answer (no desktop state read) requests/s, agent ÷ nginx", f"{bare_rps / nginx_rps:.2f}", ""),
        ("/health-check time ÷ bare osascript spawn", f"{health_mean / spawn_mean:.2f}", "≤ 1.2"),
        ("/can-open requests/s (agent)", f"{agent_rps:,.0f}", ""),
        ("static file requests/s (nginx)", f"{nginx_rps:,.0f}", ""),
        ("404 answer requests/s (agent)", f"{bare_rps:,.0f}", ""),
        ("/can-open p50 / p99 latency, 50 connections", f"{median_of(agent_runs, 'p50'):.2f} / {median_of(agent_runs, 'p99'):.2f} ms", "p99 ≤ 2 ms"),
        ("nginx p50 / p99 latency, 50 connections", f"{median_of(nginx_runs, 'p50'):.2f} / {median_of(nginx_runs, 'p99'):.2f} ms", ""),
        ("/health-check mean time, 1 connection", f"{health_mean:.2f} ms", ""),
        ("bare osascript spawn, mean", f"{spawn_mean:.2f} ms", ""),
        ("resident memory idle after start", f"{idle_rss / 1024:.1f} MiB", "≤ 4 MiB"),
        (f"resident memory after {served:,} requests", f"{loaded_rss / 1024:.1f} MiB (+{(loaded_rss - idle_rss) / 1024:.2f})", "growth ≤ 1 MiB"),
        ("start to first answered /health-check, median of 5", f"{statistics.median(startups):.1f} ms", "≤ 20 ms"),
    ]
    print(f"hostlet benchmark, {time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, wrk {args.seconds} s × {args.rounds} rounds\n")
    print("| measure | value | goal |\n|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
