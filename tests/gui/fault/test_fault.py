"""Fault injection on the real shell (Qt backend) and real agent processes.

    test_fault.py CASE SHELL DEMO_AGENT ARTIFACT_DIR

Spread over display sessions of their own (one worker a core, at most 8; run directly, not in a session):
kill_startup   200 rounds, each with a fresh home: the shell (with or without "--minimized") is killed (SIGKILL) at
               a random moment of its start-up; config.json is then absent or complete (exact bytes, mode 0600),
               the data folder holds nothing else (but the agent's own folder), nothing of the run is left running,
               and the next start on the same folders reaches the agent's panel, after which the same holds
cycles         300 starts ("--minimized") and quits through the tray's "退出", in chains of one home each: exit 0,
               no agent, no instance socket, nothing left running; the last starts of a chain hold no more
               descriptors or memory than its first ones
agent_signal   the agent killed by a signal at a random moment before or after its panel address: the failure is
               shown and the shell runs on until "退出"

In one display session each:
stdout_closed        the agent closes its output after its address and ends only when its input closes, later: the
                     shell waits for it and ends with 0
stdout_closed_early  the same before any address: the failure is shown once the agent has ended
stdout_closed_deaf   the same after the address with an agent deaf to its closed input: "退出" still stops it
stderr_flood         200 MB of error lines, then exit 1: the last 30 are shown, the shell's memory stays flat
kill_at_write        the shell killed (through strace) at the system call that writes or names config.json: no
                     config.json and no temporary copy; the next start writes it
disk_full            the data home on a full file system: the error is shown, no config.json, the shell works on;
                     with room again the next start works (needs root for the mount; else skipped)
read_only            the data folder, and the folder it would be made in, read-only mounts: the same

ZB_FAULT_SEED repeats a run's random choices (each run prints its seed); ZB_FAULT_KILL_WINDOW fixes the span, in
seconds, over which kill_startup draws its moments (by default 1.25 times a start-up measured first).
"""

import argparse
import os
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_common as fc  # noqa: E402
from fault_common import ERROR_PREFIX, NAVIGATED, NO_LINES, check, marked_session, poll  # noqa: E402
from harness import cmdline_of, processes_running, quit_from_tray  # noqa: E402
import fault_files  # noqa: E402
import fault_rounds  # noqa: E402

SKIP = fault_files.SKIP


# ---- one session each


def case_stdout_closed(shell_exe, agent_exe, artifacts, opts):
    s, mark = marked_session(shell_exe, artifacts, "stdout_closed", agent_exe,
                             {"ZB_DEMO_SCENARIO": "close-stdout", "ZB_DEMO_LINGER_MS": "1500"})
    with s:
        shell = s.launch()
        shell.wait_line(NAVIGATED, timeout=45)
        navigated = time.monotonic()
        code = shell.wait_exit(timeout=30)
        check(code == 0, "exit status %s" % code)
        # The agent's own end, 1.5 s after its input closed, not a kill (a signal would be an abnormal end).
        check("[desktop] Agent 已退出，关闭应用" in shell.output(), "no normal end: %r" % shell.output())
        check(shell.ended - navigated >= 1.2, "ended %.2f s after the address" % (shell.ended - navigated))
        fc.check_ended(shell, mark)


def case_stdout_closed_early(shell_exe, agent_exe, artifacts, opts):
    s, mark = marked_session(shell_exe, artifacts, "stdout_closed_early", agent_exe,
                             {"ZB_DEMO_SCENARIO": "close-stdout-early", "ZB_DEMO_LINGER_MS": "1000"}, a11y=True)
    with s:
        shell = s.launch()
        item = s.tray()
        fc.check_error_shown(s, ERROR_PREFIX + NO_LINES)
        # The failure is shown only once the agent has ended by itself.
        check(not processes_running(s.agent_path), "the agent runs while its failure is shown")
        check(shell.proc.poll() is None, "the shell ended")
        poll(item.tooltip, "Zelbarion FRP — 已登录，frpc 运行中（隧道 3）", what="tooltip from the status line")
        quit_from_tray(s, shell, item)
        fc.check_ended(shell, mark)


# Prints its address, closes its output and runs on, deaf to its closed input.
DEAF_AGENT = """#!/bin/sh
echo "控制面板: http://127.0.0.1:9/"
exec >&- 2>&-
exec sleep 600
"""


def case_stdout_closed_deaf(shell_exe, agent_exe, artifacts, opts):
    s, mark = marked_session(shell_exe, artifacts, "stdout_closed_deaf", DEAF_AGENT, {})
    with s:
        shell = s.launch()
        item = s.tray()
        shell.wait_line(NAVIGATED, timeout=45)
        time.sleep(0.5)
        deaf = [p for p in fc.marked(mark) if cmdline_of(p)[:2] == ["sleep", "600"]]
        check(shell.proc.poll() is None and deaf, "the shell waits for the agent, which runs on")
        took = quit_from_tray(s, shell, item)
        check(2.5 <= took < 8, "quit took %.2f s, not about 3 s" % took)
        fc.check_ended(shell, mark)


FLOOD_LINES, FLOOD_BYTES = 1000000, 200


def case_stderr_flood(shell_exe, agent_exe, artifacts, opts):
    s, mark = marked_session(shell_exe, artifacts, "stderr_flood", agent_exe, {
        "ZB_DEMO_SCENARIO": "stderr-flood", "ZB_DEMO_LINES": str(FLOOD_LINES),
        "ZB_DEMO_LINE_BYTES": str(FLOOD_BYTES)}, a11y=True)
    with s:
        go = os.path.join(s.root, "go")
        s.env["ZB_DEMO_GO_FILE"] = go
        shell = s.launch()
        item = s.tray()
        s.wait_page("document.readyState === 'complete' && !!document.getElementById('stage-text')", timeout=45)
        poll(lambda: processes_running(s.agent_path), what="the agent")
        time.sleep(1.0)
        baseline = fc.rss_kib(shell.pid)
        peak, stop = [baseline], threading.Event()

        def sample():
            while not stop.is_set():
                try:
                    peak[0] = max(peak[0], fc.rss_kib(shell.pid))
                except (OSError, AssertionError):
                    return
                time.sleep(0.02)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        began = time.monotonic()
        open(go, "w").close()
        try:
            text = fc.block_text(s, timeout=90)
        finally:
            stop.set()
            sampler.join()
        took = time.monotonic() - began
        last = ["stderr flood %09d " % i + "x" * (FLOOD_BYTES - 23) for i in range(FLOOD_LINES - 29, FLOOD_LINES + 1)]
        check(text == ERROR_PREFIX + "\n".join(last),
              "block holds %d lines, first %r" % (text.count("\n") + 1, text[:80]))
        grew = (peak[0] - baseline) / 1024
        print("%d MB of error lines in %.1f s: RSS %.1f MiB before, at most %.1f MiB during (+%.1f)" %
              (FLOOD_LINES * (FLOOD_BYTES + 1) // 1000000, took, baseline / 1024, peak[0] / 1024, grew))
        check(grew < 48, "the shell grew by %.1f MiB while the agent flooded its error output" % grew)
        check(not [l for l in shell.output() if "stderr flood" in l], "error lines were logged")
        fc.check_error_shown(s, ERROR_PREFIX + "\n".join(last))
        quit_from_tray(s, shell, item)
        fc.check_ended(shell, mark)


CASES = {
    "kill_startup": fault_rounds.case_kill_startup,
    "cycles": fault_rounds.case_cycles,
    "agent_signal": fault_rounds.case_agent_signal,
    "stdout_closed": case_stdout_closed,
    "stdout_closed_early": case_stdout_closed_early,
    "stdout_closed_deaf": case_stdout_closed_deaf,
    "stderr_flood": case_stderr_flood,
    "kill_at_write": fault_files.case_kill_at_write,
    "disk_full": fault_files.case_disk_full,
    "read_only": fault_files.case_read_only,
    "worker-kill_startup": fault_rounds.worker_kill_startup,
    "worker-cycles": fault_rounds.worker_cycles,
    "worker-agent_signal": fault_rounds.worker_agent_signal,
}


def main(argv):
    p = argparse.ArgumentParser(description="fault injection on the real shell")
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("shell")
    p.add_argument("agent")
    p.add_argument("artifacts")
    p.add_argument("--worker", type=int, default=0)
    p.add_argument("--rounds", type=lambda v: [int(x) for x in v.split(",") if x], default=[])
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--window", type=float, default=float(os.environ.get("ZB_FAULT_KILL_WINDOW", 0)))
    opts = p.parse_args(argv[1:])
    os.makedirs(opts.artifacts, exist_ok=True)
    worker = opts.case.startswith("worker-")
    if opts.seed is None:
        opts.seed = fc.seed_from_env()
    if opts.case in ("kill_startup", "agent_signal"):
        print("seed %d (ZB_FAULT_SEED=%d repeats this run)" % (opts.seed, opts.seed), flush=True)
    began = time.monotonic()
    try:
        status = CASES[opts.case](opts.shell, opts.agent, opts.artifacts, opts) or 0
    except Exception as e:
        traceback.print_exc()
        print("FAIL %s: %s: %s" % (opts.case, type(e).__name__, e), flush=True)
        return 1
    if not worker:
        print("%s %s in %.1f s" % ({0: "PASS", SKIP: "SKIP"}.get(status, "FAIL"), opts.case,
                                   time.monotonic() - began), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
