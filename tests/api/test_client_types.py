"""The web client's types: generated from the API description, checked by tsc against the
client's JSDoc and a TypeScript consumer, and failing that check when either is wrong.

Each check runs on a copy of the files involved, laid out as in the repository, so that a
mistake can be put into the copy.
"""

import shutil
import subprocess

import pytest

from conftest import ROOT

BIN = ROOT / "web" / "node_modules" / ".bin"
FILES = ["api/openapi.yaml", "web/hostlet-client.js", "web/hostlet-client.d.ts", "web/openapi.d.ts",
         "web/tsconfig.json", "tests/api/tsconfig.json", "tests/api/consumer/tsconfig.json",
         "tests/api/consumer/consumer.ts"]


def run(tool, *args):
    if not (BIN / tool).exists():
        pytest.fail(f"{BIN / tool} is missing: run `npm ci` in web/ (make api-check does)")
    return subprocess.run([BIN / tool, *map(str, args)], capture_output=True, text=True, timeout=300)


@pytest.fixture
def tree(tmp_path):
    for name in FILES:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, tmp_path / name)
    return tmp_path


def edit(path, old, new):
    text = path.read_text()
    assert old in text, f"{old!r} is not in {path}"
    path.write_text(text.replace(old, new))


def type_check(tree):
    return run("tsc", "--project", tree / "tests" / "api" / "tsconfig.json")


def test_the_generated_declarations_are_up_to_date(tmp_path):
    generated = run("openapi-typescript", ROOT / "api" / "openapi.yaml", "--output", tmp_path / "openapi.d.ts")
    assert generated.returncode == 0, generated.stderr
    emitted = run("tsc", "--project", ROOT / "web" / "tsconfig.json", "--outDir", tmp_path)
    assert emitted.returncode == 0, emitted.stdout
    for name in ("openapi.d.ts", "hostlet-client.d.ts"):
        assert (tmp_path / name).read_text() == (ROOT / "web" / name).read_text(), \
            f"web/{name} is stale: run `npm run types` in web/"


def test_the_client_and_the_consumer_pass_the_type_check(tree):
    checked = type_check(tree)
    assert checked.returncode == 0, checked.stdout


# (mistake, file, text, replacement, the error tsc must report)
MISTAKES = [
    ("the client sends a query field the description does not name",
     "web/hostlet-client.js", "{ user_id: userId }", "{ userId }", "TS2561"),
    ("the client answers with another route's record",
     "web/hostlet-client.js", "healthCheck: () => get('/health-check')", "healthCheck: () => get('/can-open')", "TS2322"),
    ("the consumer gives the port as a string",
     "tests/api/consumer/consumer.ts", "createClient({ port: 42950,", "createClient({ port: '42950',", "TS2322"),
    ("the consumer's fetch takes no URL",
     "tests/api/consumer/consumer.ts", "fetch: (url, init) => fetch(url,", "fetch: (url: string, init) => fetch(url,", "TS2322"),
    ("the consumer reads a renamed field",
     "tests/api/consumer/consumer.ts", "health.currentVersion", "health.currentVersio", "TS2551"),
]


@pytest.mark.parametrize("file,old,new,error", [case[1:] for case in MISTAKES], ids=[case[0] for case in MISTAKES])
def test_a_mistake_fails_the_type_check(tree, file, old, new, error):
    edit(tree / file, old, new)
    checked = type_check(tree)
    assert checked.returncode != 0 and f"error {error}" in checked.stdout, checked.stdout


def test_a_field_renamed_in_the_description_fails_the_client(tree):
    edit(tree / "api" / "openapi.yaml", "name: user_id", "name: userId")
    generated = run("openapi-typescript", tree / "api" / "openapi.yaml", "--output", tree / "web" / "openapi.d.ts")
    assert generated.returncode == 0, generated.stderr
    checked = type_check(tree)
    assert checked.returncode != 0 and "'user_id' does not exist" in checked.stdout, checked.stdout
