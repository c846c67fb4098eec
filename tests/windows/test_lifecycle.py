"""The Windows agent's life under Wine: its log and the log's lock, a second start, the Run key it
registers at every start, the user's switch in Task Manager, and the end of the session."""

import socket

from conftest import APPROVED_KEY, OK_LINE, PRODUCT, READY_LINE, RUN_KEY, wait_until, windows_path

BINDING_FAILED = "[app][ERROR] Err: binding failed: "


def run_value(wine):
    return wine.reg_query(RUN_KEY).get(PRODUCT)


def test_the_log_lies_beside_the_executable_with_one_record_a_line(agent):
    lines = agent.log().splitlines()
    assert any(line.endswith(READY_LINE) for line in lines), agent.log()
    assert all(line.startswith("[") and "][" in line for line in lines), agent.log()
    # The folder of the executable, in the '/' form the agent's paths take.
    assert 'app_location: "' + windows_path(agent.folder).replace("\\", "/") in agent.log(), agent.log()


def test_a_second_start_on_the_same_port_is_refused_and_leaves_the_running_agents_log_whole(make_agent):
    # Beyond the 40000-byte limit: only the holder of the log's lock may start it afresh.
    first = make_agent()
    old = "x" * 39990 + "\n"
    first.log_file.parent.mkdir(parents=True, exist_ok=True)
    first.log_file.write_text(old)
    first.start()
    first.wait_until_ready()
    assert first.log_file.read_text().startswith(old)

    # The same folder, so the same log file and its lock, and the same port.
    second = make_agent(port=first.port).start(wait=False)
    assert second.wait_for_exit(60) == 1
    # The running agent opened its log for no second writer, so the second start ends before it
    # binds, on the sharing violation (ERROR_SHARING_VIOLATION, 32), and says so on its standard
    # output only (under Wine, the file the test gave it).
    wait_until(lambda: "(os error 32)" in (second.folder / "wine.out").read_text(errors="replace"), 10,
               "the refusal's record")
    # Under Wine a second bind fails whatever the first socket's options (Wine keeps Linux's rule);
    # that a program asking for address reuse cannot take the port either, only Windows shows
    # (and the unit test of the listening options reads the exclusive option back).
    assert first.get("/health-check").status == 200
    first.stop()
    assert first.process.returncode == 0
    text = first.log_file.read_text(errors="replace")
    assert text.startswith(old), "a start that did not hold the lock emptied the log"
    assert text.count(OK_LINE) == 1


def test_a_start_that_cannot_bind_never_touches_the_run_key(make_agent, wine):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    with holder:
        wine.reg_delete(RUN_KEY, PRODUCT)
        refused = make_agent(port=holder.getsockname()[1]).start(wait=False)
        assert refused.wait_for_exit(60) == 1
        # In the words the agent uses on every system, with Windows' code (WSAEADDRINUSE).
        assert BINDING_FAILED + "Address already in use (os error 10048)" in refused.log(), refused.log()
        assert READY_LINE not in refused.log()
        assert run_value(wine) is None


def test_several_starts_keep_one_run_entry_naming_the_latest_place(make_agent, wine, folder):
    wine.reg_add(RUN_KEY, PRODUCT, "REG_SZ", r'"C:\Old Place\MorvexHostlet.exe"')
    agent = make_agent()
    for start in range(3):
        agent.start()
        agent.wait_until_ready()
        agent.stop()
        entries = {name: value for name, value in wine.reg_query(RUN_KEY).items() if PRODUCT.lower() in name.lower()}
        assert entries == {PRODUCT: ("REG_SZ", f'"{windows_path(agent.exe)}"')}, f"after start {start + 1}"

    # Moved: the next start from elsewhere names the new place.
    moved = make_agent(folder / "moved").start()
    moved.wait_until_ready()
    assert run_value(wine) == ("REG_SZ", f'"{windows_path(moved.exe)}"')


def test_enable_and_disable_write_and_delete_the_run_value(agent, wine):
    assert agent.get("/disable-autostart").body == b'{"success":true}'
    assert run_value(wine) is None
    assert agent.get("/health-check").json()["autostartEnabled"] is False
    # Nothing left to delete: it fails, as the other platforms do.
    assert agent.get("/disable-autostart").body == b'{"success":false}'
    for _ in range(2):
        assert agent.get("/enable-autostart").body == b'{"success":true}'
    assert run_value(wine) == ("REG_SZ", f'"{windows_path(agent.exe)}"')
    assert agent.get("/health-check").json()["autostartEnabled"] is True


def test_the_users_switch_in_task_manager_wins_and_is_never_written(agent, wine):
    # What Task Manager's Startup page writes when the user switches the entry off.
    off = "03000000" + "00" * 8
    wine.reg_add(APPROVED_KEY, PRODUCT, "REG_BINARY", off)
    try:
        assert agent.get("/health-check").json()["autostartEnabled"] is False
        assert agent.get("/enable-autostart").body == b'{"success":true}'
        assert agent.get("/health-check").json()["autostartEnabled"] is False
        assert wine.reg_query(APPROVED_KEY, PRODUCT)[PRODUCT] == ("REG_BINARY", off.upper())
        wine.reg_add(APPROVED_KEY, PRODUCT, "REG_BINARY", "02" + "00" * 11)  # switched on again
        assert agent.get("/health-check").json()["autostartEnabled"] is True
    finally:
        wine.reg_delete(APPROVED_KEY, PRODUCT)


def test_the_end_of_the_session_stops_the_agent_with_its_ok_line(agent, wine):
    # wineboot sends WM_QUERYENDSESSION and WM_ENDSESSION to every top-level window in the prefix,
    # as Windows does at log-off; the agent hears them through its hidden window. It then also
    # starts what the Run key names, as a log-on would (seen under Wine 8): the value the agent's
    # start wrote goes first, or a second agent would start in this folder.
    wine.reg_delete(RUN_KEY, PRODUCT)
    wine.run("wineboot", "--end-session")
    assert agent.wait_for_exit(30) == 0
    assert agent.log().count(OK_LINE) == 1, agent.log()
