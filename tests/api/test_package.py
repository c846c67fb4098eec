"""The packed web client (HOSTLET_CLIENT_TARBALL, made by `npm pack` in web/) installed into a
scratch project, as a web team would install it, then imported by Node, run against the
agent and type-checked through the package's own `exports` and `types`.
"""

import json
import os
import re
import shutil
import subprocess
import tarfile
from pathlib import Path

import pytest
import yaml

from conftest import ORIGIN, ROOT, free_port, install_package

TSC = ROOT / "web" / "node_modules" / ".bin" / "tsc"

# Imports the installed package and calls the agent on PORT, without an Origin and through a
# fetch that sends ORIGIN; a port where nobody listens; a server that never answers, also
# where AbortSignal.timeout is missing; and createClient with each option of BAD_OPTIONS.
USE = """
import * as client from '@morvex/hostlet-client';
import { createServer } from 'node:net';

const outcome = async (call) => {
  try { return { ok: await call() }; }
  catch (error) { return { name: error.name, kind: error.kind, status: error.status, body: error.body, message: error.message }; }
};
const rejection = (options) => {
  try { client.createClient(options); return null; }
  catch (error) { return error.name; }
};
const port = Number(process.env.PORT);
const withOrigin = (url, init) => fetch(url, { ...init, headers: { Origin: process.env.ORIGIN } });
const held = [];
const silent = createServer((connection) => held.push(connection)).listen(0, '127.0.0.1');
await new Promise((resolve) => silent.once('listening', resolve));
const silentPort = silent.address().port;

const results = {
  exports: Object.keys(client).sort(),
  agent: await outcome(() => client.createClient({ port }).healthCheck()),
  withOrigin: await outcome(() => client.createClient({ port, fetch: withOrigin }).canOpen('user-1')),
  nobody: await outcome(() => client.createClient({ port: Number(process.env.CLOSED_PORT) }).canOpen('user-1')),
  silent: await outcome(() => client.createClient({ port: silentPort, timeoutMs: 300 }).healthCheck()),
  options: Object.fromEntries(Object.entries(BAD_OPTIONS).map(([name, options]) => [name, rejection(options)])),
};
// As in a browser without AbortSignal.timeout; the long time-out must not keep Node running.
delete AbortSignal.timeout;
results.withoutTimeoutSignal = {
  agent: await outcome(() => client.createClient({ port, fetch: withOrigin, timeoutMs: 600000 }).healthCheck()),
  silent: await outcome(() => client.createClient({ port: silentPort, timeoutMs: 300 }).healthCheck()),
};
for (const connection of held) connection.destroy();
silent.close();
console.log(JSON.stringify(results));
"""

# (case, options as JavaScript, the error createClient throws or None)
OPTIONS = [
    ("port as a string", "{ port: 'abc' }", "TypeError"),
    ("port null", "{ port: null }", "TypeError"),
    ("port 0", "{ port: 0 }", "RangeError"),
    ("port 65536", "{ port: 65536 }", "RangeError"),
    ("port 1.5", "{ port: 1.5 }", "RangeError"),
    ("port NaN", "{ port: NaN }", "RangeError"),
    ("timeoutMs -1", "{ timeoutMs: -1 }", "RangeError"),
    ("timeoutMs 0", "{ timeoutMs: 0 }", "RangeError"),
    ("timeoutMs Infinity", "{ timeoutMs: Infinity }", "RangeError"),
    ("timeoutMs beyond what timers take", "{ timeoutMs: 2 ** 31 }", "RangeError"),
    ("timeoutMs as a string", "{ timeoutMs: '100' }", "TypeError"),
    ("fetch not a function", "{ fetch: 'fetch' }", "TypeError"),
    ("the lowest port and time-out", "{ port: 1, timeoutMs: 1 }", None),
    ("the highest port and time-out", "{ port: 65535, timeoutMs: 2 ** 31 - 1 }", None),
    ("no options", "undefined", None),
]


def use_script():
    table = ",\n".join(f"  {json.dumps(name)}: {options}" for name, options, _ in OPTIONS)
    return f"const BAD_OPTIONS = {{\n{table}\n}};\n" + USE


def agent_version():
    """The version as CMake has it, from the build's one list of facts."""
    facts = subprocess.run(["cmake", "-P", str(ROOT / "cmake" / "product-facts.cmake")],
                           capture_output=True, text=True, check=True).stdout
    return re.search(r"^HOSTLET_VERSION=(\S+)$", facts, re.MULTILINE).group(1)


def test_the_package_is_the_client_at_the_agents_version(tarball):
    with tarfile.open(tarball) as packed:
        names = sorted(packed.getnames())
        manifest = json.load(packed.extractfile("package/package.json"))
    assert names == ["package/README.md", "package/bin/hostlet-doctor.js", "package/doctor/agent.js",
                     "package/doctor/check.js", "package/doctor/desktop-state.js", "package/doctor/origins.js",
                     "package/doctor/platform.js", "package/doctor/tls.js", "package/hostlet-client.d.ts", "package/hostlet-client.js", "package/openapi.d.ts",
                     "package/package.json"]
    assert manifest["bin"] == {"hostlet-doctor": "bin/hostlet-doctor.js"}
    description = yaml.safe_load((ROOT / "api" / "openapi.yaml").read_text())
    assert manifest["version"] == description["info"]["version"] == agent_version()
    assert "dependencies" not in manifest


# A Markdown link's target: [text](target).
LINK = re.compile(r"\]\(([^)\s]+)\)")


def test_every_link_of_the_packed_readme_resolves_inside_the_package(tarball):
    """npm shows the README of the installed package, where nothing outside the package exists."""
    with tarfile.open(tarball) as packed:
        names = set(packed.getnames())
        readme = packed.extractfile("package/README.md").read().decode()
    targets = LINK.findall(readme)
    assert targets, "the README links nowhere: this test would prove nothing"
    for target in targets:
        if re.match(r"https?://", target) or target.startswith("#"):
            continue
        assert "package/" + target.split("#")[0].removeprefix("./") in names, target


def test_the_installed_package_imports_runs_and_type_checks(tarball, agent, tmp_path):
    project = install_package(tarball, tmp_path / "page")
    (project / "use.mjs").write_text(use_script())
    used = subprocess.run(["node", "use.mjs"], cwd=project, capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PORT": str(agent.port), "CLOSED_PORT": str(free_port()),
                               "ORIGIN": ORIGIN})
    assert used.returncode == 0, used.stderr
    outcome = json.loads(used.stdout)
    assert outcome["exports"] == ["DEFAULT_PORT", "DEFAULT_TIMEOUT_MS", "Failure", "HostletError",
                                  "createClient", "loopbackPermission"]
    # Node's fetch sends no Origin header, so the agent refuses it, and the client says what to do.
    refused = outcome["agent"]
    assert (refused["name"], refused["kind"], refused["status"], refused["body"]) == (
        "HostletError", "refused", 403, "403 Forbidden (/health-check)")
    assert "pass createClient a fetch that sends it" in refused["message"]
    assert "npx hostlet-doctor" in refused["message"]
    assert outcome["withOrigin"] == {"ok": {"canOpen": True}}
    assert outcome["nobody"]["kind"] == "not-reachable"
    for calls in (outcome, outcome["withoutTimeoutSignal"]):
        assert calls["silent"]["kind"] == "not-reachable"
        assert "no answer within 300 ms" in calls["silent"]["message"]
    assert outcome["withoutTimeoutSignal"]["agent"]["ok"]["currentVersion"] == agent_version()
    assert outcome["options"] == {name: error for name, _, error in OPTIONS}

    for name in ("consumer.ts", "tsconfig.json"):
        shutil.copy2(ROOT / "tests" / "api" / "consumer" / name, project / name)
    checked = subprocess.run([TSC, "--project", project / "tsconfig.json"], capture_output=True, text=True, timeout=300)
    assert checked.returncode == 0, checked.stdout
