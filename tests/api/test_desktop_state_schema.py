"""schema/desktop-state.schema.json and the agent agree on which desktop.json files are usable.

Each file of the table goes through the schema (with the file rules its description states:
UTF-8 JSON within the size limit, strings of Unicode text) and through the running agent, which logs
"error while parsing desktop_state" at debug level for every file it cannot use. The two
verdicts must be equal, and equal to the table's.
"""

import copy
import json
import re

import jsonschema
import pytest

from conftest import ROOT, Agent

SCHEMA = json.loads((ROOT / "schema" / "desktop-state.schema.json").read_text())
PARSE_FAILURE = "error while parsing desktop_state"


def size_limit(schema):
    return int(re.search(r"at most \d+ MiB \((\d+) bytes\)", schema["description"]).group(1))


def reject_constant(name):
    raise ValueError(f"{name} is not JSON")


def schema_accepts(content, schema=SCHEMA):
    """Whether the schema and its description's file rules accept the file's bytes."""
    if len(content) > size_limit(schema):
        return False
    try:
        document = json.loads(content.decode("utf-8"), parse_constant=reject_constant)
        # Strings must be Unicode text: an escaped surrogate alone cannot be written as UTF-8.
        json.dumps(document, ensure_ascii=False).encode("utf-8")
    except ValueError:  # not UTF-8, not JSON, or not Unicode text
        return False
    return jsonschema.Draft202012Validator(schema).is_valid(document)


def padded_to(size):
    """A usable file of exactly `size` bytes."""
    start = b'{"protocol": "morvex", "padding": "'
    return start + b"x" * (size - len(start) - 2) + b'"}'


LIMIT = size_limit(SCHEMA)
FULL = (b'{"authedUserIDs": ["user-1", "user-2"], "appOrigin": "https://app.morvex.com", '
        b'"executablePath": "/Applications/Morvex.app/Contents/MacOS/Morvex", "protocol": "morvex"}')

# (case, file content, usable)
FILES = [
    ("all four keys", FULL, True),
    ("an empty object", b"{}", True),
    ("each key null", b'{"authedUserIDs": null, "appOrigin": null, "executablePath": null, "protocol": null}', True),
    ("extra keys of any type", b'{"theme": {"dark": true}, "window": [1, 2.5], "note": null, "protocol": "morvex"}', True),
    ("a key in another letter case is an extra key", b'{"AuthedUserIDs": 5, "PROTOCOL": []}', True),
    ("an empty list of users", b'{"authedUserIDs": []}', True),
    ("text beyond ASCII", '{"authedUserIDs": ["José", "用户"], "protocol": "morvex"}'.encode(), True),
    ("escaped characters", b'{"executablePath": "/Apps/Mor\\u0076ex \\"beta\\"/bin"}', True),
    ("a key twice, the last one fits", b'{"appOrigin": 5, "appOrigin": "https://app.morvex.com"}', True),
    ("a key twice, the last one does not fit", b'{"appOrigin": "https://app.morvex.com", "appOrigin": 5}', False),
    ("deep nesting under an extra key", b'{"layout": ' + b"[" * 64 + b"]" * 64 + b"}", True),
    ("white space around the object", b' \n\t{"protocol": "morvex"}\r\n ', True),
    ("users as a string", b'{"authedUserIDs": "user-1"}', False),
    ("users as an object", b'{"authedUserIDs": {"0": "user-1"}}', False),
    ("a user id as a number", b'{"authedUserIDs": ["user-1", 2]}', False),
    ("a user id null", b'{"authedUserIDs": [null]}', False),
    ("appOrigin as a number", b'{"appOrigin": 5}', False),
    ("appOrigin as a boolean", b'{"appOrigin": true}', False),
    ("executablePath as a list", b'{"executablePath": ["/bin/sh"]}', False),
    ("protocol as an object", b'{"protocol": {"scheme": "morvex"}}', False),
    ("an empty file", b"", False),
    ("white space only", b" \n", False),
    ("a top-level array", b'[{"protocol": "morvex"}]', False),
    ("a top-level string", b'"morvex"', False),
    ("top-level null", b"null", False),
    ("a trailing comma", b'{"protocol": "morvex",}', False),
    ("a comment", b'{"protocol": "morvex" /* scheme */}', False),
    ("NaN", b'{"scale": NaN}', False),
    ("two objects", b'{}{}', False),
    ("invalid UTF-8 in a value", b'{"protocol": "morv\xffex"}', False),
    ("invalid UTF-8 under an extra key", b'{"note": "\xc3\x28"}', False),
    ("an escaped surrogate alone", b'{"protocol": "\\ud800"}', False),
    ("an escaped surrogate alone under an extra key", b'{"note": "\\udc00"}', False),
    ("a byte order mark", b'\xef\xbb\xbf{"protocol": "morvex"}', False),
    ("a file of exactly the size limit", padded_to(LIMIT), True),
    ("a file one byte over the size limit", padded_to(LIMIT + 1), False),
]


@pytest.fixture(scope="module")
def agent_verdicts(agent_binary):
    """Whether the agent could use each file of the table, by the file's name."""
    agent = Agent(agent_binary, log_level="debug")
    verdicts = {}
    try:
        for name, content, _ in FILES:
            agent.write_desktop_state(content)
            logged = len(agent.log())
            # The origin rule reads the file for any request that names an origin.
            assert agent.request("GET", "/health-check", origin="http://probe.example").status == 403
            verdicts[name] = PARSE_FAILURE not in agent.log()[logged:]
    finally:
        agent.stop()
    return verdicts


@pytest.mark.parametrize("name,content,usable", FILES, ids=[case[0] for case in FILES])
def test_the_schema_and_the_agent_agree(agent_verdicts, name, content, usable):
    assert (schema_accepts(content), agent_verdicts[name]) == (usable, usable)


def test_a_renamed_field_in_the_schema_disagrees_with_the_agent(agent_verdicts):
    def disagreements(schema):
        return {name for name, content, _ in FILES if schema_accepts(content, schema) != agent_verdicts[name]}

    renamed = copy.deepcopy(SCHEMA)
    renamed["properties"]["appOrigins"] = renamed["properties"].pop("appOrigin")
    assert disagreements(renamed) - disagreements(SCHEMA) == {
        "appOrigin as a number", "appOrigin as a boolean", "a key twice, the last one does not fit"}
