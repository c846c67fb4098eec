#!/usr/bin/env python3
"""Measures the agent beside nginx serving the same answer and a Node.js server doing the same
work (bench/can_open_node.js), in one run: system calls per keep-alive request, throughput and
latency over plain HTTP and over TLS with the same certificate (alternating the servers so that
drift on the machine hits all of them), latency while openers hang, start-up while the login-item
registration is slow, and what the idle agent costs, both as resident memory and as its own
private memory, and for a build linked with the static OpenSSL. Prints one table; `--agent`
repeated puts builds side by side."""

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
# `cmake --workflow --preset fakes-static-openssl`: OpenSSL linked in, as the macOS bundle has it.
STATIC_AGENT = ROOT / "build" / "fakes-static-openssl" / "hostlet_fakes"
NODE_HELPER = ROOT / "bench" / "can_open_node.js"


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
        return head.split(b" ", 2)[1], rest[:length]

    def receive(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise RuntimeError("the server closed the connection")
        self.buffer += chunk

    def close(self):
        self.socket.close()


def threads_of(pids):
    return [int(tid) for pid in pids for tid in os.listdir(f"/proc/{pid}/task")]


def syscalls_per_request(pids, port, path, requests=STRACE_REQUESTS, expect=None):
    """strace -f -c over `requests` sequential requests on one keep-alive connection: the
    calls per request in total and by name, the most frequent first. With `expect`, a
    (status, body) pair, every answer must be that one: a refusal would be counted otherwise."""
    client = KeepAliveClient(port)

    def get():
        answer = client.get(path)
        if expect and answer != expect:
            raise RuntimeError(f"{path} was answered {answer!r}, not {expect!r}")

    for _ in range(20):
        get()
    with tempfile.NamedTemporaryFile(prefix="hostlet-strace-", suffix=".txt") as summary:
        tracer = subprocess.Popen(
            ["strace", "-f", "-c", "-qq", "-o", summary.name] +
            [arg for tid in threads_of(pids) for arg in ("-p", str(tid))],
            stderr=subprocess.DEVNULL)
        time.sleep(1.0)  # attached to every thread by now
        for _ in range(requests):
            get()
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


def schedule_ms(pid):
    """The time that the process's threads have run on a CPU and waited for one, in ms, from
    /proc/PID/task/*/schedstat: on a loaded machine the second tells how much of a wall-clock
    figure was the machine's."""
    running = waiting = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            fields = Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()
        except OSError:
            continue  # the thread has ended
        running, waiting = running + int(fields[0]), waiting + int(fields[1])
    return running / 1e6, waiting / 1e6


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def private_kib(pid):
    """The process's own pages, clean and dirty: resident ones that no other process maps (shared
    libraries' pages count in the resident size but not here). Clean ones are file pages as read,
    the agent's own code among them; dirty ones were written: heap, stacks, relocations."""
    fields = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        name, _, value = line.partition(":")
        fields[name] = value
    return tuple(int(fields[name].split()[0]) for name in ("Private_Clean", "Private_Dirty"))


class Agent:
    """The release binary started from a fake bundle, with the test suite's fake osascript
    on PATH and its fake URL opener (built in), which sleeps a few seconds."""

    def __init__(self, workdir, binary=AGENT):
        self.dir = Path(workdir)
        macos = self.dir / "MorvexHostlet.app" / "Contents" / "MacOS"
        macos.mkdir(parents=True)
        self.binary = macos / "MorvexHostlet"
        shutil.copy2(binary, self.binary)
        # Written back now, so that the copy's pages in the page cache are clean ones: smaps
        # counts pages that still wait for writeback as dirty, even in its code.
        with open(self.binary, "rb") as copy:
            os.fsync(copy.fileno())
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
        self.tls_port = self.port  # TLS and plain HTTP on the same port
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
                    elapsed = time.monotonic() - started
                    self.start_schedule = schedule_ms(self.process.pid)
                    return elapsed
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


class NodeHelper:
    """bench/can_open_node.js: the agent's /can-open work and its 404 in a Node.js server of one
    process, over plain HTTP and over TLS (Node's https) with the agent's certificate."""

    def __init__(self, desktop_state, certificate, key):
        self.port = free_port()
        self.tls_port = free_port()
        self.process = subprocess.Popen(
            ["node", str(NODE_HELPER), str(desktop_state), str(self.port), str(self.tls_port),
             str(certificate), str(key)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the Node helper did not start")

    def pids(self):
        return [self.process.pid]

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


def labels_of(binaries):
    if len(binaries) == 1:
        return ["hostlet"]
    return [binary.name if [b.name for b in binaries].count(binary.name) == 1 else str(binary) for binary in binaries]


def slow_startup_ms(agent, runs=5):
    """Start to the first answered /can-open while the login-item registration takes seconds,
    median of `runs` starts: the wall-clock time, and the agent's time on a CPU and waiting for
    one until then."""
    times, running, waiting = [], [], []
    for _ in range(runs):
        times.append(agent.start({"HOSTLET_FAKE_OSASCRIPT_SLEEP": str(SLOW_OSASCRIPT_SECONDS)}) * 1000)
        running.append(agent.start_schedule[0])
        waiting.append(agent.start_schedule[1])
        agent.stop()
    return {"wall": statistics.median(times), "running": statistics.median(running),
            "waiting": statistics.median(waiting)}


def startup_cells(startup):
    """Threads' times are summed over the threads: waiting may exceed the wall-clock time."""
    return (f"{startup['wall']:.1f} ms (threads on a CPU {startup['running']:.1f} ms, "
            f"waiting for one {startup['waiting']:.1f} ms)")


def idle_memory(agent):
    """Resident and private memory of the idle agent, once its registration at start is over."""
    agent.wait_ready()
    time.sleep(0.5)
    clean, dirty = private_kib(agent.process.pid)
    return {"rss": rss_kib(agent.process.pid), "private": clean + dirty, "private_clean": clean, "private_dirty": dirty}


def alternating(rounds, runs):
    """Each of `runs` (name: a function doing one wrk run) once a round, in turn, so that drift on
    the machine hits every server alike; each name's median requests/s and its runs."""
    results = {name: [] for name in runs}
    for _ in range(rounds):
        for name, run in runs.items():
            results[name].append(run())
    return results


def measure_static(binary, workdir):
    """The build with the static OpenSSL: its start-up and its idle memory."""
    agent = Agent(workdir, binary)
    try:
        startup = slow_startup_ms(agent)
        agent.start()
        return {"startup": startup, **idle_memory(agent)}
    finally:
        if agent.process and agent.process.poll() is None:
            agent.stop()


def ratio(numerator, denominator):
    return f"{numerator / denominator:.2f}"


def round_ratios(numerator_runs, denominator_runs):
    """The median of the ratios of the runs of each round, which ran one right after the other,
    and their range: a wide range says that the machine's load moved between the runs."""
    ratios = [a["rps"] / b["rps"] for a, b in zip(numerator_runs, denominator_runs)]
    return f"{statistics.median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f})"


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def private_cells(memory):
    return (f"{mib(memory['private'])} (clean {memory['private_clean'] / 1024:.2f} + "
            f"dirty {memory['private_dirty'] / 1024:.2f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=int, default=4, help="length of one wrk run")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds per comparison")
    parser.add_argument("--agent", action="append", type=Path,
                        help=f"an agent binary built with the fakes (default {AGENT}); repeat to compare")
    parser.add_argument("--static-agent", type=Path, default=STATIC_AGENT,
                        help="the agent built with the fakes and the static OpenSSL, for its memory and start-up")
    parser.add_argument("--no-floods", action="store_true", help="leave out bench/flood.py's table")
    args = parser.parse_args()
    binaries = args.agent or [AGENT]
    labels = labels_of(binaries)
    scheme_port = lambda server, scheme: server.tls_port if scheme == "https" else server.port

    with tempfile.TemporaryDirectory(prefix="hostlet-bench-") as workdir:
        os.chmod(workdir, 0o755)  # nginx's workers run as an unprivileged user
        for name in ("nginx", "static"):
            (Path(workdir) / name).mkdir()
        agents = [Agent(Path(workdir) / f"agent-{index}", binary) for index, binary in enumerate(binaries)]
        nginx = node = None
        figures = {label: {} for label in labels}
        try:
            for label, agent in zip(labels, agents):
                figures[label]["startup"] = slow_startup_ms(agent)
            # The first agent has made its certificate at its first start; nginx and Node serve TLS
            # with it.
            tls_dir = agents[0].dir / "tls"
            certificate, key = tls_dir / "MorvexHostlet.crt", tls_dir / "MorvexHostlet.key"
            nginx = Nginx(Path(workdir) / "nginx", certificate, key)
            node = NodeHelper(agents[0].dir / "desktop.json", certificate, key)

            for label, agent in zip(labels, agents):
                agent.start()
                figures[label]["idle"] = idle_memory(agent)
            # Idle means no connection either: the first one's deadlines have come due.
            time.sleep(KEEP_ALIVE_SECONDS + 1)
            for label, agent in zip(labels, agents):
                figures[label]["wakeups_fresh"] = idle_wakeups(agent.process.pid)

            can_open_answer = (b"200", CAN_OPEN_BODY.encode())
            for label, agent in zip(labels, agents):
                figures[label]["calls_404"] = syscalls_per_request([agent.process.pid], agent.port, NOT_FOUND)
                figures[label]["calls_can_open"] = syscalls_per_request(
                    [agent.process.pid], agent.port, CAN_OPEN, expect=can_open_answer)
            calls_nginx = syscalls_per_request(nginx.pids(), nginx.port, "/can-open")
            calls_node = syscalls_per_request(node.pids(), node.port, CAN_OPEN, expect=can_open_answer)

            def run(server, path, scheme="http", **options):
                return lambda: wrk(scheme_port(server, scheme), path, args.seconds, scheme=scheme, **options)

            plain, tls = {}, {}
            for scheme, runs in (("http", plain), ("https", tls)):
                for label, agent in zip(labels, agents):
                    runs[(label, "can-open")] = run(agent, CAN_OPEN, scheme)
                runs[("nginx", "can-open")] = run(nginx, "/can-open", scheme)
                runs[("node", "can-open")] = run(node, CAN_OPEN, scheme)
                for label, agent in zip(labels, agents):
                    # An unknown path is answered without reading the desktop state: the
                    # HTTP layer's own ceiling.
                    runs[(label, "404")] = run(agent, NOT_FOUND, scheme, expect_errors=True)
                runs[("node", "404")] = run(node, NOT_FOUND, scheme, expect_errors=True)
            for label, agent in zip(labels, agents):
                tls[(label, "close")] = run(agent, CAN_OPEN, "https", close=True)
            tls[("nginx", "close")] = run(nginx, "/can-open", "https", close=True)
            plain = alternating(args.rounds, plain)
            tls = alternating(args.rounds, tls)
            for label, agent in zip(labels, agents):
                figures[label]["served"] = sum(run["requests"] for (name, _), runs in [*plain.items(), *tls.items()]
                                               if name == label for run in runs)
                figures[label]["loaded_rss"] = rss_kib(agent.process.pid)

            for label, agent in zip(labels, agents):
                figures[label]["quiet"] = wrk(agent.port, CAN_OPEN, 2, connections=1, threads=1)
                figures[label]["hanging"] = latency_while_openers_hang(agent)
                health_runs, spawn_costs = [], []
                for _ in range(args.rounds):
                    health_runs.append(wrk(agent.port, "/health-check", args.seconds, connections=1, threads=1))
                    spawn_costs.append(spawn_cost_ms(dict(agent.env), 100))
                figures[label]["health"] = 1000.0 / median_of(health_runs, "rps")
                figures[label]["spawn"] = statistics.median(spawn_costs)

            time.sleep(KEEP_ALIVE_SECONDS + 1)  # every connection of the runs above has closed
            for label, agent in zip(labels, agents):
                figures[label]["wakeups_loaded"] = idle_wakeups(agent.process.pid)
                agent.stop()
            static = (measure_static(args.static_agent, Path(workdir) / "static")
                      if args.static_agent.exists() else None)
        finally:
            for server in (nginx, node):
                if server:
                    server.stop()
            for agent in agents:
                if agent.process and agent.process.poll() is None:
                    agent.process.kill()

    rps = {key: median_of(runs, "rps") for key, runs in plain.items()}
    tls_rps = {key: median_of(runs, "rps") for key, runs in tls.items()}
    nginx_plain, nginx_tls = rps[("nginx", "can-open")], tls_rps[("nginx", "can-open")]
    node_plain, node_tls = rps[("node", "can-open")], tls_rps[("node", "can-open")]

    def each(format_one):
        return [format_one(label, figures[label]) for label in labels]

    def row(measure, agent_cells, nginx_cell="", node_cell="", goal=""):
        return (measure, *agent_cells, nginx_cell, node_cell, goal)

    rows = [
        row("system calls per keep-alive 404 answer", each(lambda l, f: f"{f['calls_404'][0]:.1f}"),
            f"{calls_nginx[0]:.1f}", "", "≤ 4"),
        row("system calls per keep-alive /can-open", each(lambda l, f: f"{f['calls_can_open'][0]:.1f}"),
            f"{calls_nginx[0]:.1f}", f"{calls_node[0]:.1f}", "≤ 9"),
        row("/can-open requests/s, agent ÷ nginx", each(lambda l, f: round_ratios(plain[(l, "can-open")], plain[("nginx", "can-open")])),
            goal="≥ 1.0"),
        row("/can-open requests/s, agent ÷ Node helper", each(lambda l, f: round_ratios(plain[(l, "can-open")], plain[("node", "can-open")])),
            goal="≥ 5"),
        row("404 answer requests/s, agent ÷ nginx's /can-open", each(lambda l, f: round_ratios(plain[(l, "404")], plain[("nginx", "can-open")])),
            goal="≥ 1.5"),
        row("404 answer requests/s, agent ÷ Node helper's 404", each(lambda l, f: round_ratios(plain[(l, "404")], plain[("node", "404")]))),
        row("TLS keep-alive /can-open requests/s, agent ÷ nginx", each(lambda l, f: round_ratios(tls[(l, "can-open")], tls[("nginx", "can-open")])),
            goal="≥ 1.0"),
        row("TLS keep-alive /can-open requests/s, agent ÷ Node helper",
            each(lambda l, f: round_ratios(tls[(l, "can-open")], tls[("node", "can-open")])), goal="≥ 5"),
        row("TLS keep-alive 404 answer requests/s, agent ÷ nginx's /can-open",
            each(lambda l, f: round_ratios(tls[(l, "404")], tls[("nginx", "can-open")])), goal="≥ 1.0"),
        row("TLS handshake per request, time per request, agent ÷ nginx",
            each(lambda l, f: round_ratios(tls[("nginx", "close")], tls[(l, "close")])), goal="≤ 1.5"),
        row("/can-open requests/s", each(lambda l, f: f"{rps[(l, 'can-open')]:,.0f}"), f"{nginx_plain:,.0f}", f"{node_plain:,.0f}"),
        row("404 answer requests/s", each(lambda l, f: f"{rps[(l, '404')]:,.0f}"), "", f"{rps[('node', '404')]:,.0f}"),
        row("TLS keep-alive /can-open requests/s", each(lambda l, f: f"{tls_rps[(l, 'can-open')]:,.0f}"),
            f"{nginx_tls:,.0f}", f"{node_tls:,.0f}"),
        row("TLS keep-alive 404 answer requests/s", each(lambda l, f: f"{tls_rps[(l, '404')]:,.0f}"), "",
            f"{tls_rps[('node', '404')]:,.0f}"),
        row("TLS handshake per request, /can-open requests/s", each(lambda l, f: f"{tls_rps[(l, 'close')]:,.0f}"),
            f"{tls_rps[('nginx', 'close')]:,.0f}"),
        row("/can-open p50 / p99, 50 connections",
            each(lambda l, f: f"{median_of(plain[(l, 'can-open')], 'p50'):.2f} / {median_of(plain[(l, 'can-open')], 'p99'):.2f} ms"),
            f"{median_of(plain[('nginx', 'can-open')], 'p50'):.2f} / {median_of(plain[('nginx', 'can-open')], 'p99'):.2f} ms",
            f"{median_of(plain[('node', 'can-open')], 'p50'):.2f} / {median_of(plain[('node', 'can-open')], 'p99'):.2f} ms"),
        row(f"/can-open p50 / p99 / max, 1 connection, {HANGING_OPENERS} openers hanging",
            each(lambda l, f: f"{f['hanging']['p50']:.2f} / {f['hanging']['p99']:.2f} / {f['hanging']['max']:.2f} ms"),
            goal="p99 ≤ 5 ms"),
        row("/can-open p50 / p99 / max, 1 connection, nothing hanging",
            each(lambda l, f: f"{f['quiet']['p50']:.2f} / {f['quiet']['p99']:.2f} / {f['quiet']['max']:.2f} ms")),
        row(f"start to first answered /can-open, osascript taking {SLOW_OSASCRIPT_SECONDS} s, median of 5",
            each(lambda l, f: startup_cells(f["startup"])), goal="≤ 20 ms"),
        row("idle wake-ups in 10 s (context switches of all threads), no connections: after start / after load",
            each(lambda l, f: f"{f['wakeups_fresh']} / {f['wakeups_loaded']}"), goal="0"),
        row("idle private memory (Private_Clean + Private_Dirty), Debian's shared OpenSSL",
            each(lambda l, f: private_cells(f["idle"])), goal="≤ 2 MiB"),
        row("idle resident memory, Debian's shared OpenSSL", each(lambda l, f: mib(f["idle"]["rss"]))),
        row("resident memory after the runs above, growth over idle",
            each(lambda l, f: f"{mib(f['loaded_rss'])} (+{(f['loaded_rss'] - f['idle']['rss']) / 1024:.2f}) "
                              f"after {f['served']:,} requests"), goal="growth ≤ 1 MiB"),
        row("/health-check time ÷ bare osascript spawn", each(lambda l, f: ratio(f["health"], f["spawn"])), goal="≤ 1.2"),
        row("/health-check mean time, 1 connection / bare osascript spawn",
            each(lambda l, f: f"{f['health']:.2f} / {f['spawn']:.2f} ms")),
    ]
    static_cells = lambda value: [value] + [""] * (len(labels) - 1)
    if static:
        rows += [
            row("static OpenSSL build: idle resident memory", static_cells(mib(static["rss"])), goal="≤ 4 MiB"),
            row("static OpenSSL build: idle private memory", static_cells(private_cells(static))),
            row("static OpenSSL build: start to first answered /can-open, median of 5",
                static_cells(startup_cells(static["startup"])), goal="≤ 20 ms"),
        ]
    else:
        rows.append(row("static OpenSSL build", static_cells(f"not built ({args.static_agent})"), goal="RSS ≤ 4 MiB"))

    print(f"hostlet benchmark, {time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, "
          f"wrk {args.seconds} s × {args.rounds} rounds, nginx with {os.cpu_count()} workers, "
          f"ratios: median of the rounds (range), the Node helper in one process (node {subprocess.run(['node', '--version'], capture_output=True, text=True).stdout.strip()})")
    if static:
        print(f"static OpenSSL build: {args.static_agent}")
    print()
    print("| measure | " + " | ".join(labels) + " | nginx | Node helper | goal |")
    print("|---|" + "---|" * len(labels) + "---|---|---|")
    for cells in rows:
        print("| " + " | ".join(cells) + " |")
    print(f"\nsystem calls per request, by name (strace -f -c, {STRACE_REQUESTS} sequential requests on one "
          "keep-alive connection):")
    for label in labels:
        print(f"- {label} 404 answer: {describe_calls(figures[label]['calls_404'][1])}")
        print(f"- {label} /can-open: {describe_calls(figures[label]['calls_can_open'][1])}")
    print(f"- nginx: {describe_calls(calls_nginx[1])}")
    print(f"- Node helper /can-open: {describe_calls(calls_node[1])}")

    if not args.no_floods:
        import flood  # it builds on this module's agent
        flood.raise_descriptor_limit()
        print("\nfloods of connections that start a TLS handshake, each against a fresh agent (bench/flood.py):\n")
        flood.print_table(labels, [flood.measure(binary) for binary in binaries])


if __name__ == "__main__":
    main()
