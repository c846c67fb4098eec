"""The running agent held to its API description, api/openapi.yaml, over each of its servers:
plain HTTP and TLS on the same port, the TLS client trusting the agent's own certificate alone.

Every answer that the description documents for an operation is produced from the agent and
checked against the description: the status, each documented header, the content type, and
the body against the description's own schemas (jsonschema, JSON Schema 2020-12, the dialect
of OpenAPI 3.1). HOSTLET_API_DESCRIPTION runs the same checks against another copy.
"""

import copy
import json
import os
import resource
from contextlib import contextmanager
from pathlib import Path

import jsonschema
import pytest
import yaml

from conftest import DESKTOP_STATE, ORIGIN, ROOT, USER_ID
from fake_bundle_agent import wait_until

DESCRIPTION_FILE = Path(os.environ.get("HOSTLET_API_DESCRIPTION", ROOT / "api" / "openapi.yaml"))
METHODS = ("get", "head", "options")
# A long request line: past the 8 KiB the agent reads.
LONG_QUERY = "?pad=" + "a" * 9000


class Description:
    """An OpenAPI document and the checks it implies for one answer."""

    def __init__(self, document):
        self.document = document
        self.resolver = jsonschema.RefResolver("", document)

    def resolve(self, node):
        while "$ref" in node:
            node = self.resolver.resolve(node["$ref"])[1]
        return node

    def operations(self):
        for path, item in self.document["paths"].items():
            for method in METHODS:
                if method in item:
                    yield path, method, item[method]

    def response(self, method, path, status):
        """The documented response; requests that match no operation get the 404 of `NotFound`."""
        operation = self.document["paths"].get(path, {}).get(method.lower())
        if operation is None:
            assert status == 404, f"{method} {path} is no operation of the description"
            return self.resolve(self.document["components"]["responses"]["NotFound"])
        responses = operation["responses"]
        assert str(status) in responses, f"{method} {path} does not document {status}"
        return self.resolve(responses[str(status)])

    def documented_header_names(self):
        names = set()
        for response in self.document["components"]["responses"].values():
            names.update(name.lower() for name in self.resolve(response).get("headers", {}))
        return names

    def validate(self, instance, schema):
        jsonschema.Draft202012Validator(schema, resolver=self.resolver).validate(instance)

    def check(self, answer, method, path, status):
        """Raises when the answer is not what the description says for this request."""
        response = self.response(method, path, status)
        assert answer.status == status, f"{method} {path}: {answer.status} {answer.body[:200]!r}"
        headers = {name.lower(): self.resolve(header) for name, header in response.get("headers", {}).items()}
        for name, header in headers.items():
            value = answer.header(name)
            if header.get("required"):
                assert value is not None, f"{method} {path} {status}: no single {name} header"
            if value is not None:
                self.validate(value, header["schema"])
        for name in self.documented_header_names() - headers.keys():
            assert name not in answer.headers, f"{method} {path} {status}: undocumented {name} header"

        [(media_type, media)] = response["content"].items()
        assert answer.header("Content-Type") == media_type
        if method == "HEAD":
            assert answer.body == b"", f"HEAD {path} {status} sent a body: {answer.body[:200]!r}"
            return
        text = answer.body.decode("utf-8")
        if media_type != "application/json":
            self.validate(text, media["schema"])
            return
        record = json.loads(text)
        self.validate(record, media["schema"])
        # Compact, with the keys in the order the description lists them.
        assert text == json.dumps(record, separators=(",", ":"), ensure_ascii=False)
        assert list(record) == list(self.resolve(media["schema"])["properties"])


DESCRIPTION = Description(yaml.safe_load(DESCRIPTION_FILE.read_text()))
# The scheme of each server the description lists, each a transport of the tests below.
TRANSPORTS = [server["url"].split(":")[0] for server in DESCRIPTION.document["servers"]]


@pytest.fixture(scope="module", params=TRANSPORTS)
def transport(request):
    return request.param


def test_the_description_lists_both_transports_on_one_port():
    assert [server["url"] for server in DESCRIPTION.document["servers"]] == [
        "http://127.0.0.1:{port}", "https://127.0.0.1:{port}"]

# A request of the given method and path that gets each status.
EXAMPLE_QUERIES = {"/can-open": f"?user_id={USER_ID}", "/open-url": f"?path=project/42&user_id={USER_ID}"}
RECIPES = {
    200: lambda agent, method, path: agent.request(method, path + EXAMPLE_QUERIES.get(path, "")),
    400: lambda agent, method, path: agent.request(method, path + "?x=%zz"),
    403: lambda agent, method, path: agent.request(method, path + EXAMPLE_QUERIES.get(path, ""), origin=None),
    404: lambda agent, method, path: agent.request(method, path, headers=["Access-Control-Request-Method: GET"]),
    414: lambda agent, method, path: agent.request(method, path + LONG_QUERY),
}


# 500 and 503 come from an agent that the system refuses room: its data limit (RLIMIT_DATA,
# which counts the heap, private mappings and thread stacks) is set just above what it uses, so
# that it cannot have a new thread's stack (8 MiB) or the 1 MiB that a desktop.json of that size
# takes to read, while the few KiB that a request needs fit. 503: a route that waits on a system
# process finds no thread (a fresh agent has made none for it yet). 500: the origin check fails
# as it reads a desktop.json of almost 1 MiB, which every route's check reads.
HEADROOM = 256 * 1024
ALMOST_1_MIB = json.dumps(DESKTOP_STATE).encode().ljust(1024 * 1024 - 64)


def data_in_use(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    [kib] = [line.split()[1] for line in status.splitlines() if line.startswith("VmData:")]
    return int(kib) * 1024


@contextmanager
def data_limited(pid):
    before = resource.prlimit(pid, resource.RLIMIT_DATA)
    resource.prlimit(pid, resource.RLIMIT_DATA, (data_in_use(pid) + HEADROOM, before[1]))
    try:
        yield
    finally:
        resource.prlimit(pid, resource.RLIMIT_DATA, before)


def answer_without_room(start_agent, method, path, status):
    agent = start_agent()
    # The start's own login-item registration has ended, with whatever threads it needed.
    wait_until(lambda: agent.login_items(), 10, "the login-item registration at start")
    if status == 500:
        agent.write_desktop_state(ALMOST_1_MIB)
    with data_limited(agent.process.pid):
        answer = agent.request(method, path + EXAMPLE_QUERIES.get(path, ""))
    assert agent.running()
    return answer


def documented_answers():
    for path, method, operation in DESCRIPTION.operations():
        for status in operation["responses"]:
            # A 200 from /shutdown ends the agent: its own test below.
            if not (path == "/shutdown" and status == "200"):
                yield pytest.param(method.upper(), path, int(status), id=f"{method.upper()} {path} {status}")


# The login-item changes run in a lane whose one thread the start-up registration made and which
# stays: a running agent answers them 503 only when its start could make no thread either.
CHANGE_ROUTES = ("/enable-autostart", "/disable-autostart")


@pytest.mark.parametrize("method,path,status", documented_answers())
def test_each_documented_answer_conforms(agent, start_agent, method, path, status):
    if status == 503 and path in CHANGE_ROUTES:
        pytest.skip("the change lane keeps the thread that the start-up registration made")
    if status in (500, 503):
        answer = answer_without_room(start_agent, method, path, status)
    else:
        assert status in RECIPES, f"the description documents {status}, which this test cannot produce"
        answer = RECIPES[status](agent, method, path)
    DESCRIPTION.check(answer, method, path, status)


@pytest.mark.parametrize("path,answer", [("/open-url", {"opened": False}), ("/can-open", {"canOpen": True})])
def test_routes_without_503_answer_as_described_when_no_thread_can_be_made(start_agent, path, answer):
    """/open-url answers that it opened nothing; /can-open needs no thread of its own."""
    answered = answer_without_room(start_agent, "GET", path, 503)
    DESCRIPTION.check(answered, "GET", path, 200)
    assert json.loads(answered.body) == answer


@pytest.mark.parametrize("method", ["GET", "HEAD"])
def test_shutdown_answers_as_described_and_the_agent_exits(start_agent, method):
    agent = start_agent()
    DESCRIPTION.check(agent.request(method, "/shutdown"), method, "/shutdown", 200)
    assert agent.wait_for_exit() == 0


@pytest.mark.parametrize("method,target", [
    ("GET", "/nothing-here?a=1%202"),
    ("POST", "/health-check"),
    ("DELETE", "/shutdown"),
])
def test_requests_outside_the_operations_get_the_described_404(agent, method, target):
    answer = agent.request(method, target)
    DESCRIPTION.check(answer, method, target.split("?")[0], 404)
    assert answer.body.decode() == f"404 Not Found ({target})"
    assert agent.running()


# The causes of a 400 that the description names, each sent to a listed path.
BAD_REQUESTS = {
    "a target that is not a path": b"GET health-check HTTP/1.1\r\nHost: h\r\n\r\n",
    "a # in the target": b"GET /health-check#top HTTP/1.1\r\nHost: h\r\n\r\n",
    "a malformed percent escape": b"GET /health-check?x=%zz HTTP/1.1\r\nHost: h\r\n\r\n",
    "a byte outside ASCII in the target": b"GET /can-open?user_id=\xff HTTP/1.1\r\nHost: h\r\n\r\n",
    "HTTP/1.1 without Host": b"GET /health-check HTTP/1.1\r\n\r\n",
    "two Host fields": b"GET /health-check HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
    "a transfer coding other than chunked": b"GET /health-check HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
}


@pytest.mark.parametrize("request_bytes", BAD_REQUESTS.values(), ids=BAD_REQUESTS.keys())
def test_each_described_cause_of_a_400_gets_it(agent, request_bytes):
    DESCRIPTION.check(agent.exchange(request_bytes), "GET", "/health-check", 400)


def test_an_absolute_form_target_is_served_as_its_path(agent):
    answer = agent.request("GET", f"http://127.0.0.1:{agent.port}/can-open?user_id={USER_ID}")
    DESCRIPTION.check(answer, "GET", "/can-open", 200)
    assert json.loads(answer.body) == {"canOpen": True}


def test_the_preflight_allows_nothing(agent):
    answer = agent.request("OPTIONS", "/open-url", headers=["Access-Control-Request-Method: GET",
                                                            "Access-Control-Request-Headers: content-type"])
    assert answer.status == 404
    assert not {"access-control-allow-methods", "access-control-allow-headers"} & answer.headers.keys()


def opened_urls(agent):
    """The single argument of each call of the fake opener, in order."""
    calls = agent.opener_calls()
    assert all(len(call) == 1 for call in calls), calls
    return [call[0] for call in calls]


# What the parameters' descriptions promise: (target, answer, URL handed to the opener).
QUERY_CASES = [
    (f"/can-open?user_id={USER_ID}", {"canOpen": True}, None),
    ("/can-open", {"canOpen": False}, None),
    (f"/can-open?user_id={USER_ID}&user_id={USER_ID}", {"canOpen": False}, None),
    ("/can-open?user_id=", {"canOpen": False}, None),
    (f"/can-open?USER_ID={USER_ID}", {"canOpen": False}, None),
    ("/can-open?user_id=user%2D1", {"canOpen": True}, None),
    (f"/can-open?x=1&user_id={USER_ID}", {"canOpen": True}, None),
    (f"/open-url?path=project/42&user_id={USER_ID}", {"opened": True}, "morvex://project/42"),
    (f"/open-url?path=a+b%2Bc&user_id={USER_ID}", {"opened": True}, "morvex://a b+c"),
    (f"/open-url?path=&user_id={USER_ID}", {"opened": True}, "morvex://"),
    (f"/open-url?path=x&user_id={USER_ID}&_method=put", {"opened": True}, "morvex://x"),
    (f"/open-url?user_id={USER_ID}", {"opened": False}, None),
    (f"/open-url?path=a&path=b&user_id={USER_ID}", {"opened": False}, None),
    ("/open-url?path=x", {"opened": False}, None),
]


@pytest.mark.parametrize("target,expected,url", QUERY_CASES, ids=[case[0] for case in QUERY_CASES])
def test_query_parameters_are_read_as_described(agent, target, expected, url):
    before = len(opened_urls(agent))
    answer = agent.request("GET", target)
    DESCRIPTION.check(answer, "GET", target.split("?")[0], 200)
    assert json.loads(answer.body) == expected
    assert opened_urls(agent)[before:] == ([url] if url else [])


# What the security scheme `appOrigin` promises: (desktop state, Origin headers, status).
UNUSABLE = b'{"appOrigin": 5}'
ORIGIN_CASES = [
    ("the named origin", DESKTOP_STATE, [ORIGIN], 200),
    ("no Origin", DESKTOP_STATE, [], 403),
    ("a trailing slash", DESKTOP_STATE, [ORIGIN + "/"], 403),
    ("another letter case", DESKTOP_STATE, [ORIGIN.upper()], 403),
    ("the first of two counts", DESKTOP_STATE, [ORIGIN, "http://other.example"], 200),
    ("only the first of two counts", DESKTOP_STATE, ["http://other.example", ORIGIN], 403),
    ("null, even when named", {"appOrigin": "null"}, ["null"], 403),
    ("empty, even when named", {"appOrigin": ""}, [""], 403),
    ("appOrigin null", {"appOrigin": None}, [ORIGIN], 403),
    ("an unusable file", UNUSABLE, [ORIGIN], 403),
    ("no file: the product's origin", None, ["https://app.morvex.com"], 200),
    ("no file: no other origin", None, [ORIGIN], 403),
]


@pytest.mark.parametrize("state,origins,status", [case[1:] for case in ORIGIN_CASES],
                         ids=[case[0] for case in ORIGIN_CASES])
def test_the_origin_rule_is_applied_as_described(start_agent, state, origins, status):
    agent = start_agent()
    if state is None:
        (agent.dir / "desktop.json").unlink()
    else:
        agent.write_desktop_state(state if isinstance(state, bytes) else json.dumps(state).encode())
    answer = agent.request("GET", "/enable-autostart", origin=None, headers=[f"Origin: {value}" for value in origins])
    DESCRIPTION.check(answer, "GET", "/enable-autostart", status)


def test_a_renamed_field_in_a_copy_of_the_description_fails(agent):
    answer = agent.request("GET", f"/can-open?user_id={USER_ID}")
    DESCRIPTION.check(answer, "GET", "/can-open", 200)

    renamed = copy.deepcopy(DESCRIPTION.document)
    record = renamed["components"]["schemas"]["CanOpenResult"]
    record["properties"]["canOpenNow"] = record["properties"].pop("canOpen")
    record["required"] = ["canOpenNow"]
    with pytest.raises(jsonschema.ValidationError, match="canOpen"):
        Description(renamed).check(answer, "GET", "/can-open", 200)
