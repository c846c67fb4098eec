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

from conftest import ROOT, free_port

TSC = ROOT / "web" / "node_modules" / ".bin" / "tsc"

# Imports the installed package, and calls the agent on PORT and a port where nobody listens.
USE = """
import * as client from '@morvex/hostlet-client';

const outcome = async (call) => {
  try { return { ok: await call() }; }
  catch (error) { return { name: error.name, kind: error.kind, status: error.status, body: error.body }; }
};
console.log(JSON.stringify({
  exports: Object.keys(client).sort(),
  agent: await outcome(() => client.createClient({ port: Number(process.env.PORT) }).healthCheck()),
  nobody: await outcome(() => client.createClient({ port: Number(process.env.CLOSED_PORT) }).canOpen('user-1')),
}));
"""


@pytest.fixture(scope="module")
def tarball():
    path = os.environ.get("HOSTLET_CLIENT_TARBALL")
    if not path or not Path(path).is_file():
        pytest.fail("HOSTLET_CLIENT_TARBALL must name the packed web client (make api-check packs it)")
    return Path(path)


def agent_version():
    return re.search(r"project\(hostlet VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


def test_the_package_is_the_client_at_the_agents_version(tarball):
    with tarfile.open(tarball) as packed:
        names = sorted(packed.getnames())
        manifest = json.load(packed.extractfile("package/package.json"))
    assert names == ["package/README.md", "package/hostlet-client.d.ts", "package/hostlet-client.js",
                     "package/openapi.d.ts", "package/package.json"]
    description = yaml.safe_load((ROOT / "api" / "openapi.yaml").read_text())
    assert manifest["version"] == description["info"]["version"] == agent_version()
    assert "dependencies" not in manifest


def test_the_installed_package_imports_runs_and_type_checks(tarball, agent, tmp_path):
    project = tmp_path / "page"
    project.mkdir()
    (project / "package.json").write_text(json.dumps({"name": "scratch-page", "private": True, "type": "module"}))
    installed = subprocess.run(["npm", "install", "--offline", "--no-audit", "--no-fund", str(tarball)],
                               cwd=project, capture_output=True, text=True, timeout=120)
    assert installed.returncode == 0, installed.stderr

    (project / "use.mjs").write_text(USE)
    used = subprocess.run(["node", "use.mjs"], cwd=project, capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PORT": str(agent.port), "CLOSED_PORT": str(free_port())})
    assert used.returncode == 0, used.stderr
    outcome = json.loads(used.stdout)
    assert outcome["exports"] == ["DEFAULT_PORT", "DEFAULT_TIMEOUT_MS", "Failure", "HostletError",
                                  "createClient", "loopbackPermission"]
    # Node sends no Origin header, so the agent refuses it, and the client says so.
    assert outcome["agent"] == {"name": "HostletError", "kind": "refused", "status": 403,
                                "body": "403 Forbidden (/health-check)"}
    assert outcome["nobody"]["kind"] == "not-reachable"

    for name in ("consumer.ts", "tsconfig.json"):
        shutil.copy2(ROOT / "tests" / "api" / "consumer" / name, project / name)
    checked = subprocess.run([TSC, "--project", project / "tsconfig.json"], capture_output=True, text=True, timeout=300)
    assert checked.returncode == 0, checked.stdout
