"""/open-url under Wine: ShellExecuteExW hands the URL to the program registered for morvex in
HKEY_CLASSES_ROOT, here url-recorder.exe, which records it and runs on as a desktop application
would. These tests reach the prefix's handler only, never the machine's URL opener."""

import socket
import sys

from conftest import MORVEX_KEY, USER_ID, wait_until

OPENED = b'{"opened":true}'
NOT_OPENED = b'{"opened":false}'


def test_the_url_reaches_the_registered_handler_decoded_and_whole(make_agent, recorder):
    agent = make_agent(environment=recorder.environment).start()
    cases = [
        ("project/42", "morvex://project/42"),
        ("a%20b", "morvex://a b"),
        ("%E2%9C%93%F0%9F%99%82", "morvex://\u2713\U0001F642"),
        # A quote would end the handler's argument and let the rest pass arguments of its own; it
        # and the backslash reach the application percent-encoded, inside its one argument.
        ("x%22%20--evil%20%22", "morvex://x%22 --evil %22"),
        ("back%5C%5C", "morvex://back%5C%5C"),
    ]
    for path, url in cases:
        assert agent.get(f"/open-url?path={path}&user_id={USER_ID}").body == OPENED, (path, agent.log())
        wait_until(lambda: url in recorder.urls(), 30, f"{url} to be recorded")
    assert recorder.urls() == [url for _, url in cases]


def test_refusals_open_nothing(make_agent, recorder):
    agent = make_agent(environment=recorder.environment).start()
    assert agent.get("/open-url?path=x&user_id=nobody").body == NOT_OPENED
    assert agent.get(f"/open-url?path=x&user_id={USER_ID}", origin="http://evil.example").status == 403
    state_file = agent.folder / "desktop.json"
    state = state_file.read_text()
    state_file.write_text(state.replace('"morvex"', '"other"'))
    assert agent.get(f"/open-url?path=x&user_id={USER_ID}").body == NOT_OPENED
    assert "[app][DEBUG] error while opening app (other://x): shell error: failed to open: " in agent.log()
    # One URL that is opened, after the refusals: once it is recorded, a refused one would have been.
    state_file.write_text(state)
    assert agent.get(f"/open-url?path=probe&user_id={USER_ID}").body == OPENED
    wait_until(lambda: recorder.urls(), 30, "the probe to be recorded")
    assert recorder.urls() == ["morvex://probe"]


def test_without_a_handler_the_answer_is_false_and_the_reason_logged(make_agent, wine):
    wine.reg_delete(MORVEX_KEY)
    agent = make_agent().start()
    assert agent.get(f"/open-url?path=x&user_id={USER_ID}").body == NOT_OPENED
    # Wine takes an unregistered URL for a file name (ERROR_INVALID_NAME); Windows says that no
    # program is associated. Either way the system's text follows the opener's prefix.
    assert "[app][DEBUG] error while opening app (morvex://x): shell error: failed to open: " in agent.log()
    assert "(os error " in agent.log()


def test_the_handler_outlives_the_agent_and_holds_none_of_its_handles(make_agent, recorder):
    agent = make_agent(environment=recorder.environment).start()
    assert agent.get(f"/open-url?path=stay&user_id={USER_ID}").body == OPENED
    wait_until(lambda: recorder.urls() == ["morvex://stay"], 30, "the URL to be recorded")
    agent.stop()
    assert agent.process.returncode == 0
    assert recorder.running(), "the handler ended with the agent"

    # While the handler runs on, the port is free at once: it holds no copy of the listening socket.
    # (A listening socket left open anywhere refuses the bind, address reuse or not.) Under Wine a
    # child inherits only what the shell passes on, so this shows the end result; that the agent's
    # sockets are not inheritable at all, the unit test of the listening options shows.
    with socket.socket() as again:
        again.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        again.bind(("127.0.0.1", agent.port))
        again.listen()
    recorder.stop()
    wait_until(lambda: not recorder.running(), 30, "the handler to end")


# The agent hands the shell URLs of up to INTERNET_MAX_URL_LENGTH (2,083) characters and refuses
# longer ones itself. Wine's shell expands the handler's command line (recorder.command, with the
# URL for %1) into a buffer of 1,024 characters and, with a longer URL, starts the handler with a
# cut command line or writes past that buffer: a page fault that the URL's own characters steer,
# after which Wine's debugger ends the process or hangs, or a failed call. Which of these happens
# varies from run to run. The call runs in a process of its own that the agent waits for until
# its deadline, so the agent answers every one and serves on. On Windows, whose documentation sets
# no lower bound for a URL handed to its handler than the command line's 32,767 characters, every
# URL that the agent admits would reach the handler whole.
UNDER_WINE = sys.platform != "win32"
WINE_EXPANSION_LIMIT = 1024
MAX_URL_LENGTH = 2083


def url_of_length(length):
    """A morvex:// URL of `length` characters whose text shows where it was cut, if it was."""
    return "morvex://" + ("abcdefghij" * (length // 10 + 1))[:length - len("morvex://")]


def test_no_url_length_ends_or_holds_the_agent(make_agent, recorder):
    agent = make_agent(environment=recorder.environment).start()
    longest_wine_takes = WINE_EXPANSION_LIMIT - (len(recorder.command) - len("%1"))
    past_wines_buffer = "may fail" if UNDER_WINE else "opens"
    cases = [
        (longest_wine_takes, "opens"),
        (1009, past_wines_buffer),  # a path of 1,000
        (MAX_URL_LENGTH - 1, past_wines_buffer),
        (MAX_URL_LENGTH, past_wines_buffer),
        (MAX_URL_LENGTH + 1, "is refused"),
        (3009, "is refused"),
        # Near the longest request line that the agent takes (8 KiB with these headers).
        (8009, "is refused"),
    ]
    for length, outcome in cases:
        url = url_of_length(length)
        answer = agent.get(f"/open-url?path={url.removeprefix('morvex://')}&user_id={USER_ID}")
        reason = f"error while opening app ({url}): shell error: failed to open: Scoped shell IO error: "
        if outcome == "opens":
            assert answer.body == OPENED, (length, agent.log()[-2000:])
            wait_until(lambda: url in recorder.urls(), 30, f"the URL of {length} characters to be recorded")
        elif outcome == "is refused":
            assert answer.body == NOT_OPENED, length
            assert (f"{reason}the URL has {length} characters, more than INTERNET_MAX_URL_LENGTH (2083) allows; "
                    "nothing was started") in agent.log()
        else:
            # "the shell's process ended with exception 0xC0000005", "the shell did not return within
            # 10000 ms; its process was ended" or the failed call's text.
            assert answer.body in (OPENED, NOT_OPENED), length
            assert answer.body == OPENED or reason in agent.log(), (length, agent.log()[-2000:])
        assert agent.running(), f"the agent ended after the URL of {length} characters"
        assert agent.get("/health-check").status == 200, length
    # Each URL that was expected to open reached the handler whole; none of the others did.
    for length, outcome in cases:
        assert (url_of_length(length) in recorder.urls()) == (outcome == "opens"), length
