"""hostlet-doctor from the packed web client, installed into a scratch project and run with
`npx hostlet-doctor`, against the running agent: one table of set-ups, good and broken, each
with the checks that must fail and what their messages must name; its checks over TLS against
stand-ins (tls_front.py) with certificates of their own, as on Linux (with and without the
certificate in the system's store), as on a Mac and as on Windows; its usage errors; and its
verdict on desktop.json files, which must be the agent's own.
"""

import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import threading
from datetime import datetime, timezone
from pathlib import Path

import pytest

from fake_bundle_agent import can_unshare_mounts
from conftest import DESKTOP_STATE, ORIGIN, USER_ID, Agent, free_port, install_package
from test_desktop_state_schema import FILES, PARSE_FAILURE
from test_package import agent_version
from tls_front import TlsFront, make_certificate

GOOD = DESKTOP_STATE
GOOD_BYTES = json.dumps(GOOD).encode()
CHECKS = ["state-file", "encoding", "json", "schema", "executable", "protocol", "origin",
          "port", "health-check", "origin-rule", "can-open", "tls", "tls-trust"]
STATE_CHECKS = CHECKS[:6]
NO_FILE = None


def state(**changes):
    return json.dumps({**GOOD, **changes}).encode()


NOT_UTF8 = GOOD_BYTES[:-1] + b', "note": "\xff"}'


# (case, desktop.json, options beyond --origin ORIGIN --state <its path> --port <the agent's>
#  --user USER_ID, the checks that fail, what the failures' messages name)
SETUPS = [
    ("a good set-up", GOOD_BYTES, {}, set(), f"hostlet {agent_version()} answers {ORIGIN}"),
    ("a half-written file", GOOD_BYTES[:len(GOOD_BYTES) // 2], {}, {"json", "health-check"}, "half-written"),
    ("a trailing comma", b'{\n  "appOrigin": "http://localhost:3000",\n}', {}, {"json", "health-check"},
     "not JSON: Expected double-quoted property name in JSON at line 3, column 1"),
    ("an empty file", b"", {}, {"json", "health-check"}, "the file is empty"),
    ("a byte-order mark", b"\xef\xbb\xbf" + GOOD_BYTES, {}, {"encoding", "health-check"}, "byte-order mark"),
    ("bytes that are not UTF-8", NOT_UTF8, {}, {"encoding", "health-check"},
     f"byte {len(GOOD_BYTES) + 10} (counted from 0) begins no valid UTF-8"),
    ("an escaped surrogate alone", GOOD_BYTES[:-1] + b', "note": "\\ud800"}', {}, {"json", "health-check"},
     "half of a surrogate pair"),
    ("a file over the size limit", b'{"pad": "' + b"x" * 1048576 + b'"}', {}, {"state-file", "health-check"},
     "more than the 1048576 bytes"),
    ("a top-level list", b"[" + GOOD_BYTES + b"]", {}, {"schema", "health-check"}, "the top level is a list"),
    ("appOrigin as a number", state(appOrigin=3000), {}, {"schema", "health-check"}, "appOrigin is a number"),
    ("appOrigin with a trailing /", state(appOrigin=ORIGIN + "/"), {}, {"origin", "health-check"},
     'they differ by a trailing "/"'),
    ("appOrigin on another port", state(appOrigin="http://localhost:3001"), {}, {"origin", "health-check"},
     "the port (3001 in appOrigin, 3000 in the page)"),
    ("appOrigin in capitals", state(appOrigin="HTTP://LocalHost:3000"), {}, {"origin", "health-check"},
     "letter case"),
    ("appOrigin over https", state(appOrigin="https://localhost:3000"), {}, {"origin", "health-check"},
     "the scheme (https in appOrigin, http in the page)"),
    ("appOrigin repeated, the last one wrong", GOOD_BYTES[:-1] + b', "appOrigin": "http://localhost:3001"}', {},
     {"origin", "health-check"}, '"appOrigin" occurs more than once, and the agent takes the last'),
    ("appOrigin null", state(appOrigin=None), {}, {"origin", "health-check"}, "the agent admits no page"),
    ("a wrong origin", GOOD_BYTES, {"--origin": "https://app.morvex.com"}, {"origin", "health-check"},
     'names another site than the page\'s origin "https://app.morvex.com"'),
    ("no desktop.json", NO_FILE, {}, {"state-file", "origin", "health-check"},
     "the agent's default appOrigin (there is no desktop.json)"),
    ("the executable is a folder", state(executablePath="/usr/bin"), {}, {"executable", "can-open"},
     "executablePath /usr/bin is a folder"),
    ("no executable there", state(executablePath="/nonexistent/Morvex"), {}, {"executable", "can-open"},
     "no file at executablePath /nonexistent/Morvex (ENOENT)"),
    ("another protocol", state(protocol="morvex-beta"), {}, {"protocol"}, "the agent opens only morvex:// URLs"),
    ("protocol with its separator", state(protocol="morvex://"), {}, {"protocol"},
     "URLs such as morvex://://project/42"),
    ("a user id in another letter case", GOOD_BYTES, {"--user": "User-1"}, {"can-open"},
     '"user-1" differs only in letter case or spaces'),
    ("nobody signed in", state(authedUserIDs=None), {}, {"can-open"}, "nobody is signed in"),
    ("no agent", GOOD_BYTES, {"--port": "closed"}, {"port"}, "nothing listens on 127.0.0.1"),
    ("another program on the port", GOOD_BYTES, {"--port": "impostor"}, {"health-check", "origin-rule"},
     "the answer is not the agent's: 404"),
    ("the agent reads another file", state(appOrigin=ORIGIN + "/"), {"--state": "good elsewhere"},
     {"health-check"}, "so the agent reads another file"),
    ("without --state", GOOD_BYTES, {"--state": None}, set(), ""),
    ("without --state, a wrong origin", GOOD_BYTES, {"--state": None, "--origin": "http://localhost:4000"},
     {"health-check"}, "check with --state"),
]


class Impostor(http.server.BaseHTTPRequestHandler):
    """Another program on the port: it answers everything with 404."""

    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Length", "9")
        self.end_headers()
        self.wfile.write(b"not here\n")

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def project(tarball, tmp_path_factory):
    return install_package(tarball, tmp_path_factory.mktemp("doctor") / "integration")


@pytest.fixture(scope="module")
def debug_agent(agent_binary):
    running = Agent(agent_binary, log_level="debug")
    yield running
    running.stop()


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    """name -> (crt, key): the agent's kind, one that ends soon, one that names only localhost."""
    if shutil.which("openssl") is None:
        pytest.fail("the TLS stand-ins need the openssl command: scripts/install-deps openssl")
    folder = tmp_path_factory.mktemp("certificates")
    return {"agent's": make_certificate(folder, "agent"), "ending": make_certificate(folder, "ending", days=10),
            "localhost only": make_certificate(folder, "localhost", alt_names="DNS:localhost")}


@pytest.fixture(scope="module")
def serving(debug_agent, certificates):
    """The debug agent behind a stand-in that adds TLS on the same port, as the agent will serve it."""
    front = TlsFront(debug_agent.port, certificates["agent's"])
    yield front
    front.stop()


@pytest.fixture(scope="module")
def impostor_port():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Impostor)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server.server_address[1]
    server.shutdown()
    server.server_close()


def doctor(project, *args, npx=True, env=None):
    """Runs the installed hostlet-doctor; npx must find it in the project, never in the registry."""
    command = ["npx", "hostlet-doctor"] if npx else [str(project / "node_modules" / ".bin" / "hostlet-doctor")]
    return subprocess.run([*command, *args], cwd=project, capture_output=True, text=True, timeout=60,
                          env={**os.environ, "npm_config_offline": "true", **(env or {})})


def on_a_mac(project, fakes, *args, security_exit=1):
    """The installed doctor as it runs on a Mac: Node told that it runs on darwin before the doctor
    loads, and a fake `security` first on PATH that records its arguments and the certificate."""
    return on_system(project, fakes, "darwin", *args, security_exit=security_exit)


def on_system(project, fakes, platform, *args, security_exit=1, command=()):
    """The installed doctor with Node told that it runs on `platform` before the doctor loads,
    the fakes of on_a_mac on PATH, and `command` (a mount namespace, say) before it."""
    return subprocess.run([*command, "node", "--import", fakes[platform].as_uri(),
                           str(project / "node_modules" / ".bin" / "hostlet-doctor"), *args],
                          cwd=project, capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PATH": f"{fakes['bin']}:{os.environ['PATH']}",
                               "FAKE_SECURITY_RECORD": str(fakes["record"]), "FAKE_SECURITY_EXIT": str(security_exit)})


# GnuTLS's store on Debian, which WebKitGTK reads and the doctor looks in on Linux.
SYSTEM_STORE = Path("/etc/ssl/certs/ca-certificates.crt")


def with_store_holding(crt, folder):
    """A command prefix that runs what follows in a mount namespace of its own, where a copy of the
    system's store with `crt` added lies over the original; the machine's own store stays as it is."""
    if not can_unshare_mounts():
        pytest.skip("needs root and unshare --mount to lay a store over the system's")
    store = folder / "ca-certificates.crt"
    store.write_bytes(SYSTEM_STORE.read_bytes() + crt.read_bytes())
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" "$1" && shift && exec "$@"', str(store), str(SYSTEM_STORE)]


FAKE_SECURITY = """#!/bin/sh
# security verify-cert as macOS answers it, recording its arguments and the certificate it was given.
printf '%s\\n' "$@" > "$FAKE_SECURITY_RECORD"
while [ $# -gt 1 ]; do [ "$1" = -c ] && cp "$2" "$FAKE_SECURITY_RECORD.crt"; shift; done
if [ "$FAKE_SECURITY_EXIT" = 0 ]; then echo "...certificate verification successful."; exit 0; fi
echo "Cert Verify Result: CSSMERR_TP_NOT_TRUSTED" >&2
exit "$FAKE_SECURITY_EXIT"
"""


@pytest.fixture
def mac_fakes(tmp_path):
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "security").write_text(FAKE_SECURITY)
    (tmp_path / "bin" / "security").chmod(0o755)
    fakes = {"bin": tmp_path / "bin", "record": tmp_path / "security.args"}
    for platform in ("darwin", "linux", "win32"):
        fakes[platform] = tmp_path / f"{platform}.mjs"
        fakes[platform].write_text(f"Object.defineProperty(process, 'platform', {{ value: '{platform}' }});\n")
    return fakes


def options_for(case_options, agent, impostor_port, tmp_path, port=None):
    options = {"--origin": ORIGIN, "--state": str(agent.dir / "desktop.json"), "--port": str(port or agent.port),
               "--user": USER_ID, **case_options}
    if options["--state"] == "good elsewhere":
        (tmp_path / "desktop.json").write_bytes(GOOD_BYTES)
        options["--state"] = str(tmp_path / "desktop.json")
    options["--port"] = {"closed": str(free_port()), "impostor": str(impostor_port)}.get(options["--port"],
                                                                                          options["--port"])
    return [item for name, value in options.items() if value is not None for item in (name, value)]


def write_state(agent, content):
    if content is NO_FILE:
        (agent.dir / "desktop.json").unlink(missing_ok=True)
    else:
        agent.write_desktop_state(content)


@pytest.mark.parametrize("content,case_options,failing,named", [case[1:] for case in SETUPS],
                         ids=[case[0] for case in SETUPS])
def test_the_doctor_finds_what_is_wrong(project, debug_agent, serving, impostor_port, tmp_path,
                                        content, case_options, failing, named):
    write_state(debug_agent, content)
    ran = doctor(project, *options_for(case_options, debug_agent, impostor_port, tmp_path, serving.port), "--json")
    assert ran.stderr == ""
    result = json.loads(ran.stdout)
    checks = {check["id"]: check for check in result["checks"]}
    assert list(checks) == CHECKS
    assert {id for id, check in checks.items() if check["status"] == "fail"} == failing, ran.stdout
    assert (ran.returncode, result["ok"]) == ((0, True) if not failing else (1, False))
    assert all(check["fix"] for check in checks.values() if check["status"] == "fail"), ran.stdout
    assert named in " ".join(check["message"] + check.get("fix", "") for check in checks.values()), ran.stdout
    if "--state" in case_options and case_options["--state"] is None:
        assert {checks[id]["status"] for id in STATE_CHECKS} == {"skip"}


def test_the_text_shows_each_check_on_a_line_of_its_own_with_its_fix(project, debug_agent, serving, impostor_port,
                                                                    tmp_path):
    write_state(debug_agent, state(appOrigin=ORIGIN + "/"))
    options = options_for({}, debug_agent, impostor_port, tmp_path, serving.port)
    as_json, as_text = doctor(project, *options, "--json"), doctor(project, *options)
    assert as_text.returncode == as_json.returncode == 1
    lines = as_text.stdout.splitlines()
    checks = json.loads(as_json.stdout)["checks"]
    assert len(lines) == len(checks) + 1 and lines[-1] == "2 check(s) failed."
    for line, check in zip(lines, checks):
        words = line.split(maxsplit=2)
        assert words[:2] == [check["status"].upper(), check["id"]]
        fix = f". Fix: {check['fix']}." if check["status"] == "fail" else ""
        assert words[2] == check["message"] + fix


def fingerprint(crt):
    """The certificate's SHA-256 fingerprint as browsers and openssl show it."""
    digest = hashlib.sha256(ssl.PEM_cert_to_DER_cert(crt.read_text())).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def end_date(crt):
    """When the certificate ends, as the doctor prints it."""
    ran = subprocess.run(["openssl", "x509", "-noout", "-enddate", "-in", crt], check=True, capture_output=True, text=True)
    ends = datetime.fromtimestamp(ssl.cert_time_to_seconds(ran.stdout.strip().removeprefix("notAfter=")), timezone.utc)
    return ends.strftime("%Y-%m-%d %H:%M UTC")


ADD_TRUST = "security add-trusted-cert -r trustRoot -p ssl -s 127.0.0.1 -k ~/Library/Keychains/login.keychain-db"
NOT_IN_STORE = f"the system's store ({SYSTEM_STORE}) does not hold the agent's certificate"
UPDATE_STORE = ('sudo cp "{app}/tls/MorvexHostlet.crt" /usr/local/share/ca-certificates/MorvexHostlet.crt '
                "&& sudo update-ca-certificates")
WINDOWS_PLAIN = "the Windows agent serves plain HTTP only, as built"

# (case, certificate, what the stand-in does with TLS, the system the doctor runs on ("linux+" for
#  Linux with the certificate in the system's store), `security verify-cert`'s exit status on a
#  Mac, the statuses of the checks tls and tls-trust, what their lines name)
TLS_SETUPS = [
    ("the agent's certificate", "agent's", "serve", "linux", None, "pass", "skip",
     ["answers 200; certificate SHA-256 {fingerprint}, valid until {end}", NOT_IN_STORE,
      "GNOME Web and the other WebKitGTK browsers cannot reach the agent", UPDATE_STORE,
      "Chromium and Firefox reach the agent over plain HTTP"]),
    ("on Linux, the certificate in the system's store", "agent's", "serve", "linux+", None, "pass", "pass",
     [f"the system's store ({SYSTEM_STORE}) holds the agent's certificate, so GNOME Web"]),
    ("on Linux, another certificate in the system's store", "ending", "serve", "linux+", None, "pass", "skip",
     [NOT_IN_STORE]),
    ("a certificate that ends within 30 days", "ending", "serve", "linux", None, "pass", "skip",
     ["it ends within 30 days, so the agent makes a new one at its next start"]),
    ("a certificate that does not name 127.0.0.1", "localhost only", "serve", "linux", None, "fail", "skip",
     ["does not name 127.0.0.1 (its names: DNS:localhost)"]),
    ("an agent without TLS", "agent's", "none", "linux", None, "fail", "skip",
     ["gives no answer over TLS", "answered without TLS", "update the desktop helper to a release that serves TLS"]),
    ("a handshake that never ends", "agent's", "stall", "linux", None, "fail", "skip",
     ["gives no answer over TLS (no answer within 10000 ms)"]),
    ("on a Mac, trusted", "agent's", "serve", "darwin", 0, "pass", "pass",
     ["the system trusts the agent's certificate for TLS to 127.0.0.1"]),
    ("on a Mac, not trusted", "agent's", "serve", "darwin", 1, "pass", "fail",
     ["security verify-cert: Cert Verify Result: CSSMERR_TP_NOT_TRUSTED",
      ADD_TRUST + ' "{app}/tls/MorvexHostlet.crt" (macOS asks for your password)']),
    ("on a Mac, an agent without TLS", "agent's", "none", "darwin", 0, "fail", "skip", ["gives no answer over TLS"]),
    ("on Windows, an agent without TLS, as built there", "agent's", "none", "win32", None, "skip", "skip",
     [WINDOWS_PLAIN]),
    ("on Windows, an agent with TLS", "agent's", "serve", "win32", None, "pass", "skip",
     ["no browser on Windows needs TLS to reach the agent"]),
]


@pytest.mark.parametrize("certificate,tls,system,security_exit,tls_status,trust_status,named",
                         [case[1:] for case in TLS_SETUPS], ids=[case[0] for case in TLS_SETUPS])
def test_the_doctor_reads_the_certificate_served_over_tls(project, debug_agent, certificates, mac_fakes, tmp_path,
                                                          certificate, tls, system, security_exit, tls_status,
                                                          trust_status, named):
    write_state(debug_agent, GOOD_BYTES)
    # The store, when the case has one, holds the agent's kind of certificate, whichever is served.
    command = with_store_holding(certificates["agent's"][0], tmp_path) if system == "linux+" else ()
    front = TlsFront(debug_agent.port, certificates[certificate], tls)
    try:
        args = [*options_for({}, debug_agent, None, tmp_path, front.port), "--json"]
        ran = on_system(project, mac_fakes, system.rstrip("+"), *args, security_exit=security_exit or 0,
                        command=command)
    finally:
        front.stop()
    assert ran.stderr == ""
    result = json.loads(ran.stdout)
    checks = {check["id"]: check for check in result["checks"]}
    assert (checks["tls"]["status"], checks["tls-trust"]["status"]) == (tls_status, trust_status), ran.stdout
    failing = {id for id, check in checks.items() if check["status"] == "fail"}
    assert failing <= {"tls", "tls-trust"} and ran.returncode == (1 if failing else 0), ran.stdout
    crt = certificates[certificate][0]
    said = " ".join(checks[id]["message"] + checks[id].get("fix", "") for id in ("tls", "tls-trust"))
    for text in named:
        assert text.format(fingerprint=fingerprint(crt), end=end_date(crt), app=debug_agent.dir) in said, ran.stdout
    if system == "darwin" and trust_status != "skip":
        # The system was asked about the very certificate the agent served, for TLS to 127.0.0.1.
        asked = mac_fakes["record"].read_text().splitlines()
        assert asked[:2] == ["verify-cert", "-c"] and asked[3:] == ["-p", "ssl", "-s", "127.0.0.1"], asked
        assert fingerprint(mac_fakes["record"].parent / "security.args.crt") == fingerprint(crt)
    if system != "darwin":
        assert not mac_fakes["record"].exists(), "the doctor asked macOS's security tool off a Mac"


def test_another_program_on_the_port_is_not_asked_about_tls(project, debug_agent, impostor_port, tmp_path):
    """Once the plain HTTP checks find another program on the port, its TLS says nothing of the agent."""
    ran = doctor(project, *options_for({"--port": "impostor"}, debug_agent, impostor_port, tmp_path), "--json")
    checks = {check["id"]: check for check in json.loads(ran.stdout)["checks"]}
    for id in ("tls", "tls-trust"):
        assert checks[id]["status"] == "skip", ran.stdout
        assert checks[id]["message"] == f"the checks above found another program on port {impostor_port}, not the agent"
    assert "update the desktop helper" not in ran.stdout
    # The fix quotes what an agent that found its port taken logs, on POSIX and on Windows.
    fix = checks["origin-rule"]["fix"]
    assert '"Err: binding failed: Address already in use"' in fix and "in use (os error 10048)" in fix, fix


# (case, options beyond --origin and --port, the options as --json names them)
JSON_OPTIONS = [
    ("neither --state nor --user", [], {"state": None, "user": None}),
    ("both", ["--state", "/nowhere/desktop.json", "--user", USER_ID], {"state": "/nowhere/desktop.json", "user": USER_ID}),
]


@pytest.mark.parametrize("options,named", [case[1:] for case in JSON_OPTIONS], ids=[case[0] for case in JSON_OPTIONS])
def test_the_json_names_every_option_null_when_not_given(project, options, named):
    port = free_port()
    ran = doctor(project, "--origin", ORIGIN, "--port", str(port), *options, "--json")
    result = json.loads(ran.stdout)
    assert list(result) == ["version", "origin", "state", "port", "user", "ok", "checks"]
    assert {key: result[key] for key in ("origin", "port", *named)} == {"origin": ORIGIN, "port": port, **named}


def test_the_doctor_reads_the_agents_own_certificate(project, debug_agent, tmp_path):
    crt = debug_agent.dir / "tls" / "MorvexHostlet.crt"
    if not crt.exists():
        pytest.skip("this agent serves no TLS of its own yet: the stand-in above plays it")
    write_state(debug_agent, GOOD_BYTES)
    ran = doctor(project, *options_for({}, debug_agent, None, tmp_path), "--json")
    checks = {check["id"]: check for check in json.loads(ran.stdout)["checks"]}
    assert checks["tls"]["status"] == "pass" and fingerprint(crt) in checks["tls"]["message"], ran.stdout


# Where the doctor sends someone whose agent is not running: (platform, what the fix names, what it must not)
NOT_RUNNING = [
    ("linux", ["start the agent;", "logs/MorvexHostlet.log beside its executable"], "bundle"),
    ("darwin", ["start the desktop helper (MorvexHostlet.app)", "logs/MorvexHostlet.log beside its bundle"], "executable"),
]


@pytest.mark.parametrize("platform,named,absent", NOT_RUNNING, ids=[case[0] for case in NOT_RUNNING])
def test_the_fix_for_an_agent_that_is_not_running_fits_the_system(project, mac_fakes, platform, named, absent):
    args = ["--origin", ORIGIN, "--port", str(free_port()), "--json"]
    ran = on_a_mac(project, mac_fakes, *args) if platform == "darwin" else doctor(project, *args)
    [port] = [check for check in json.loads(ran.stdout)["checks"] if check["id"] == "port"]
    assert port["status"] == "fail" and all(text in port["fix"] for text in named), port
    assert absent not in port["fix"]


def test_the_log_lines_that_a_fix_promises_are_in_the_log(project, debug_agent, serving):
    """Without --state, a refused page is sent to the agent's debug log: it must hold what the fix names."""
    write_state(debug_agent, GOOD_BYTES[:-1])
    ran = doctor(project, "--origin", ORIGIN, "--port", str(serving.port), "--json")
    [health] = [check for check in json.loads(ran.stdout)["checks"] if check["id"] == "health-check"]
    assert health["status"] == "fail"
    promised = ['app_location: "', '"error while parsing desktop_state: ']
    assert all(text in health["fix"] for text in promised), health
    log = debug_agent.log()
    # The folder as the agent derives it from its executable's path, not normalised.
    assert f'app_location: "{debug_agent.dir}/' in log and "error while parsing desktop_state: " in log


# (case, arguments, what standard error names; status 2 for each)
USAGE_ERRORS = [
    ("no arguments", [], "--origin is required"),
    ("an origin with a path", ["--origin", "http://localhost:3000/"], 'the browser sends "http://localhost:3000"'),
    ("an origin in capitals", ["--origin", "HTTP://LocalHost:3000"], 'the browser sends "http://localhost:3000"'),
    ("an origin that is no URL", ["--origin", "localhost:3000"], "no web page's origin"),
    ("the null origin", ["--origin", "null"], "is no URL"),
    ("a port that is no number", ["--origin", ORIGIN, "--port", "abc"], "--port must be an integer from 1 to 65535"),
    ("port 0", ["--origin", ORIGIN, "--port", "0"], "--port must be an integer"),
    ("port 65536", ["--origin", ORIGIN, "--port", "65536"], "--port must be an integer"),
    ("an unknown option", ["--origin", ORIGIN, "--verbose"], "Unknown option '--verbose'"),
    ("an option without its value", ["--origin"], "argument missing"),
    ("a stray argument", ["--origin", ORIGIN, "desktop.json"], "Unexpected argument 'desktop.json'"),
]


@pytest.mark.parametrize("args,named", [case[1:] for case in USAGE_ERRORS], ids=[case[0] for case in USAGE_ERRORS])
def test_bad_usage_is_said_plainly(project, args, named):
    ran = doctor(project, *args)
    assert ran.returncode == 2 and ran.stdout == ""
    assert named in ran.stderr and "--help" in ran.stderr
    assert "    at " not in ran.stderr  # no stack trace


def test_help(project):
    ran = doctor(project, "--help")
    assert ran.returncode == 0 and ran.stdout.startswith("Usage: hostlet-doctor --origin URL")


# Files at the edges of the agent's JSON parser, beside the schema's table; (case, content, usable)
PARSER_EDGES = [
    ("nested 1000 levels deep", b'{"a":' * 999 + b"{}" + b"}" * 999, True),
    ("nested 1001 levels deep", b'{"a":' * 1000 + b"{}" + b"}" * 1000, False),
    ("the largest exponent", b'{"x": 1e2147483647}', True),
    ("an exponent beyond the largest", b'{"x": 1e-2147483648}', False),
    ("a surrogate pair escaped", b'{"x": "\\ud83d\\ude00"}', True),
    ("a surrogate pair reversed", b'{"x": "\\ude00\\ud83d"}', False),
    ("a repeated key under another key", b'{"x": {"a": 1, "a": 2}}', True),
    ("UTF-16 with its byte-order mark", '{"protocol": "morvex"}'.encode("utf-16"), False),
]


def agent_can_use(agent, content):
    agent.write_desktop_state(content)
    logged = len(agent.log())
    assert agent.request("GET", "/health-check", origin="http://probe.example").status == 403
    return PARSE_FAILURE not in agent.log()[logged:]


@pytest.mark.parametrize("content,usable", [case[1:] for case in FILES + PARSER_EDGES],
                         ids=[case[0] for case in FILES + PARSER_EDGES])
def test_the_doctor_reads_desktop_json_as_the_agent_does(project, debug_agent, tmp_path, content, usable):
    path = tmp_path / "desktop.json"
    path.write_bytes(content)
    ran = doctor(project, "--origin", ORIGIN, "--state", str(path), "--port", str(free_port()), "--json", npx=False)
    checks = {check["id"]: check for check in json.loads(ran.stdout)["checks"]}
    verdict = all(checks[id]["status"] == "pass" for id in ("state-file", "encoding", "json", "schema"))
    assert (verdict, agent_can_use(debug_agent, content)) == (usable, usable), ran.stdout
