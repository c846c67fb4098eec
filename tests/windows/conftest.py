"""The Windows agent under Wine, for the end-to-end tests of this folder.

Each agent runs from a folder of its own: a copy of MorvexHostlet.exe (HOSTLET_WINDOWS_AGENT)
with a desktop.json beside it, its log in logs/, on a free port given through
HOSTLET_SERVER_PORT. Everything runs in one Wine prefix (WINEPREFIX, which scripts/test-windows
sets, with one persistent wineserver), whose registry the tests read and write with `wine reg`.
The helper programs built from this folder are found in HOSTLET_WINDOWS_TOOLS.

What a test proves under Wine and what only Windows would show is said beside each test.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
from fake_bundle_agent import ORIGIN, PRODUCT, USER_ID, AgentProcess, desktop_state as shared_desktop_state  # noqa: E402
from raw_http import free_port, parse_answer, request_text, wait_until  # noqa: E402,F401

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
MORVEX_KEY = r"HKCR\morvex"
OK_LINE = "[app][INFO] OK ....."
READY_LINE = "[app][INFO] App Ready!"


def windows_path(path):
    """The Windows name Wine gives a Linux path: drive Z: is the root."""
    return "Z:" + str(path).replace("/", "\\")


class Wine:
    """Runs programs in the tests' prefix."""

    def __init__(self, environment):
        self.environment = environment

    def run(self, *arguments, check=True):
        done = subprocess.run(["wine", *arguments], env=self.environment, capture_output=True, text=True,
                              errors="replace", timeout=60)
        if check:
            assert done.returncode == 0, f"wine {' '.join(arguments)}: {done.returncode}\n{done.stdout}{done.stderr}"
        return done

    def reg_query(self, key, value=None):
        """The values of `key` as {name: (type, data)}; {} when the key or the value is missing."""
        arguments = ["reg", "query", key] + (["/v", value] if value is not None else [])
        done = self.run(*arguments, check=False)
        values = {}
        for line in done.stdout.splitlines():
            parts = line.strip().split(None, 2)  # name, type, data; names of the agent hold no spaces
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) == 3 else "")
        return values

    def reg_add(self, key, value, kind, data):
        self.run("reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f")

    def reg_delete(self, key, value=None):
        self.run("reg", "delete", key, *(["/v", value] if value is not None else []), "/f", check=False)


class WindowsAgent(AgentProcess):
    """MorvexHostlet.exe under Wine from its own folder. `start()` returns once the agent listens."""

    def __init__(self, binary, wine, folder, port=None, desktop_state=None, environment=None):
        super().__init__(folder, Path(folder) / f"{PRODUCT}.exe", port, output_name="wine.out")
        self.wine = wine
        if not self.exe.exists():
            shutil.copy2(binary, self.exe)
        if desktop_state is not None:
            self.write_desktop_state(desktop_state)
        self.environment = {**wine.environment, "HOSTLET_SERVER_PORT": str(self.port),
                            "HOSTLET_LOG_LEVEL": "debug", **(environment or {})}
        self.log_offset = 0

    def start(self, wait=True):
        self.log_offset = len(self.log_bytes())
        self.start_process(["wine", str(self.exe)], self.environment)
        if wait:
            # The agent logs no line when it binds; a connection that is taken shows it listens.
            wait_until(lambda: self.accepts() or not self.running(), 60, "the agent to listen")
            assert self.running(), f"the agent exited with {self.process.returncode}:\n{self.log()}"
        return self

    def wait_until_ready(self):
        """The start-up registration of the login item has ended."""
        wait_until(lambda: READY_LINE in self.log(), 30, '"App Ready!"')

    def log(self):
        """What this start wrote to the log (the log of the folder may hold earlier starts, unless
        this start found it beyond its size limit and started it afresh)."""
        data = self.log_bytes()
        return data[self.log_offset if len(data) >= self.log_offset else 0:].decode(errors="replace")

    def accepts(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def wait_for_exit(self, seconds=20):
        return self.process.wait(timeout=seconds)

    def exchange(self, raw, timeout=15):
        """Sends raw bytes and reads until the agent closes the connection."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as connection:
            connection.sendall(raw)
            data = b""
            while chunk := connection.recv(65536):
                data += chunk
        return data

    def request(self, method, target, origin=ORIGIN, headers=()):
        return parse_answer(self.exchange(request_text(method, target, self.port, origin, headers)))

    def get(self, target, origin=ORIGIN):
        return self.request("GET", target, origin)

    def stop(self):
        """Through /shutdown, as an updater would; killed when that does not end it."""
        if self.running():
            try:
                self.get("/shutdown")
                self.process.wait(timeout=15)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait(timeout=10)
        self.close_output()


def desktop_state(executable_path, origin=ORIGIN):
    """The suites' desktop state (tests/harness), naming an executable that exists here."""
    return shared_desktop_state(origin, executable_path)


def required_path(variable, what):
    value = os.environ.get(variable)
    if not value or not Path(value).exists():
        pytest.fail(f"{variable} must name {what} (scripts/test-windows sets it)")
    return Path(value).resolve()


@pytest.fixture(scope="session")
def agent_binary():
    return required_path("HOSTLET_WINDOWS_AGENT", "the x86_64 MorvexHostlet.exe")


@pytest.fixture(scope="session")
def tools():
    return required_path("HOSTLET_WINDOWS_TOOLS", "the folder of the helper programs built from tests/windows")


@pytest.fixture(scope="session")
def wine():
    """The prefix of the run. Without an X display, Wine's null graphics driver lets the agent make
    the hidden window through which it hears of the session's end."""
    if not os.environ.get("WINEPREFIX"):
        pytest.fail("WINEPREFIX must name the tests' Wine prefix (scripts/test-windows sets it): "
                    "these tests write its registry")
    if shutil.which("wine") is None:
        pytest.fail("wine is not installed (scripts/test-windows installs it)")
    environment = {**os.environ, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
    prefix = Wine(environment)
    if not os.environ.get("DISPLAY"):
        drivers = r"HKCU\Software\Wine\Drivers"
        if prefix.reg_query(drivers, "Graphics").get("Graphics", ("", ""))[1] != "null":
            prefix.reg_add(drivers, "Graphics", "REG_SZ", "null")
            # A desktop process started earlier without a driver keeps failing: start Wine afresh.
            subprocess.run(["wineserver", "-k"], env=environment, check=False)
            subprocess.run(["wineserver", "-w"], env=environment, check=False)
            subprocess.Popen(["wineserver", "-p"], env=environment).wait()
            # The first program of a new wineserver starts the prefix's services, which run as
            # long as it and inherit that program's output: start them here, writing nowhere,
            # so that no later `wine` holds a test's pipe open.
            subprocess.run(["wine", "wineboot"], env=environment, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=300)
    return prefix


@pytest.fixture
def folder():
    path = Path(tempfile.mkdtemp(prefix="hostlet-windows-"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def make_agent(agent_binary, wine, folder):
    """Makes agents (not yet started) in the test's folder, or another; stops them after the test."""
    made = []

    def make(place=None, **options):
        place = Path(place or folder)
        place.mkdir(parents=True, exist_ok=True)
        options.setdefault("desktop_state", desktop_state(windows_path(place / f"{PRODUCT}.exe")))
        made.append(WindowsAgent(agent_binary, wine, place, **options))
        return made[-1]

    yield make
    for agent in made:
        agent.stop()


@pytest.fixture
def agent(make_agent):
    """One running agent whose start-up registration has ended."""
    running = make_agent().start()
    running.wait_until_ready()
    return running


@pytest.fixture
def recorder(tools, wine, folder):
    """url-recorder.exe registered in HKEY_CLASSES_ROOT for morvex: as Windows would, Wine 8 looks
    there for URL handlers (it finds none under HKCU\\Software\\Classes alone). Its record lies in
    the test's folder; the stop file ends every recorder still running after the test."""
    record = folder / "url-record.txt"
    wait_until(lambda: not Recorder(record).running(), 30, "the recorders of earlier tests to end")
    command = f'"{windows_path(tools / "url-recorder.exe")}" "%1"'
    wine.reg_add(MORVEX_KEY, "URL Protocol", "REG_SZ", "")
    wine.run("reg", "add", MORVEX_KEY + r"\shell\open\command", "/ve", "/d", command, "/f")
    yield Recorder(record, command)
    Path(str(record) + ".stop").touch()
    wine.reg_delete(MORVEX_KEY)


class Recorder:
    def __init__(self, record, command=None):
        self.record = record
        self.command = command  # as registered for morvex, with %1 where the shell puts the URL
        self.environment = {"URL_RECORDER_FILE": windows_path(record)}

    def urls(self):
        return self.record.read_text(encoding="utf-8").splitlines() if self.record.exists() else []

    def running(self):
        """Whether a url-recorder process still runs (Wine runs it as a process of its own)."""
        listing = subprocess.run(["pgrep", "-f", "url-recorder.exe"], capture_output=True, text=True)
        return listing.returncode == 0

    def stop(self):
        Path(str(self.record) + ".stop").touch()
