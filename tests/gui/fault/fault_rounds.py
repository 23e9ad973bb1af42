"""Fault-injection rounds spread over workers, each in a display session of its own (see test_fault.py)."""

import json
import os
import shutil
import signal
import stat
import time
import traceback

import fault_common as fc
from fault_common import (ERROR_PREFIX, MARK, NAVIGATED, NO_LINES, Session, Shell, check, end_and_check, forget_tray,
                          fresh_env, keep_logs, new_mark, poll, round_rng, start)
from harness import quit_from_tray


SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_fault.py")
KILL_ROUNDS, CYCLES, SIGNAL_ROUNDS = 200, 300, 16


# ---- kill_startup

# What the data folder may hold: config.json, and the folder the configuration gives the agent ("dataDir", relative to
# the agent's working folder, which is the data folder). Anything else is left by the shell.
DATA_FOLDER_ENTRIES = {"config.json", "agent-data"}


def check_data_folder(data):
    others = sorted(set(os.listdir(data)) - DATA_FOLDER_ENTRIES) if os.path.isdir(data) else []
    check(not others, "left in %s besides config.json: %r" % (data, others))


def started_up(s, folder, mark, args=()):
    """A start on folder's home that must reach the agent's panel: returns the seconds it took."""
    env = fresh_env(s, folder, mark)
    shell = start(s, env, folder, "next", args)
    try:
        shell.wait_line(NAVIGATED, timeout=45)
        took = time.monotonic() - shell.started
        fc.check_config(os.path.join(fc.data_dir(env["XDG_DATA_HOME"]), "config.json"), must_exist=True)
        check(fc.agents_of(mark), "no agent runs after the start")
    finally:
        end_and_check(shell, mark)
    check_data_folder(fc.data_dir(env["XDG_DATA_HOME"]))
    return took


def kill_round(s, folder, kill_at, args):
    """One round: start, SIGKILL after kill_at seconds, check what is left, start again."""
    mark = new_mark("kill")
    env = fresh_env(s, folder, mark)
    shell = start(s, env, folder, "killed", args)
    time.sleep(max(0.0, shell.started + kill_at - time.monotonic()))
    os.kill(shell.pid, signal.SIGKILL)
    shell.proc.wait()
    fc.check_ended(shell, mark)
    shell.stop()
    reached_agent = any(line.startswith("[agent] ") for line in shell.output())
    data = fc.data_dir(env["XDG_DATA_HOME"])
    present = fc.check_config(os.path.join(data, "config.json"), must_exist=False)
    check_data_folder(data)
    started_up(s, folder, mark + "-next", args)
    return {"config": present, "agent_output": reached_agent}


def worker_kill_startup(shell_exe, agent_exe, artifacts, opts):
    failures = 0
    with Session(shell_exe, artifacts, "kill-w%d" % opts.worker, agent=agent_exe) as s:
        window = opts.window
        if not window:
            took = started_up(s, os.path.join(s.root, "calibration"), new_mark("calibration"))
            window = 1.25 * took
            print("start-up took %.2f s: kill moments drawn within %.2f s" % (took, window), flush=True)
        for r in opts.rounds:
            rng = round_rng(opts.seed, r)
            kill_at, args = rng.random() * window, rng.choice([[], ["--minimized"]])
            folder = os.path.join(s.root, "round-%d" % r)
            os.makedirs(folder)
            record = {"round": r, "kill_at": round(kill_at, 4), "window": round(window, 3), "args": args}
            began = time.monotonic()
            try:
                record.update(kill_round(s, folder, kill_at, args))
                record["ok"] = True
                shutil.rmtree(folder, ignore_errors=True)
            except Exception as e:
                failures += 1
                traceback.print_exc()
                record.update(ok=False, error="%s: %s" % (type(e).__name__, e),
                              logs=keep_logs(folder, artifacts, "kill-round-%d" % r))
            record["took"] = round(time.monotonic() - began, 2)
            print("ROUND " + json.dumps(record, ensure_ascii=False), flush=True)
    return 1 if failures else 0


def case_kill_startup(shell_exe, agent_exe, artifacts, opts):
    rounds = int(os.environ.get("ZB_FAULT_KILL_ROUNDS", KILL_ROUNDS))
    extra = ["--seed", str(opts.seed)] + (["--window", str(opts.window)] if opts.window else [])
    failed, records = fc.run_workers(SCRIPT, "kill_startup", rounds, shell_exe, agent_exe, artifacts, extra)
    bad = [r for r in records if not r["ok"]]
    for r in bad:
        print("FAILED round %d (killed at %.3f s): %s; logs in %s" % (r["round"], r["kill_at"], r["error"], r["logs"]))
    good = [r for r in records if r["ok"]]
    with_config = sum(r["config"] for r in good)
    with_output = sum(r["agent_output"] for r in good)
    print("%d rounds: config.json absent after %d, complete after %d; the agent had spoken in %d"
          % (len(good), len(good) - with_config, with_config, with_output))
    check(not failed and not bad and len(records) == rounds,
          "%d of %d rounds failed, workers %r failed" % (len(bad), rounds, failed))


# ---- cycles


def marked_round_failed(record, e, mark, folder, artifacts, name):
    """Called in the except block: the traceback while it is still at hand, then nothing of the round left running
    into the next one."""
    traceback.print_exc()
    fc.kill_marked(mark)
    record.update(ok=False, error="%s: %s" % (type(e).__name__, e), logs=keep_logs(folder, artifacts, name))


def worker_cycles(shell_exe, agent_exe, artifacts, opts):
    failures = 0
    with Session(shell_exe, artifacts, "cycles-w%d" % opts.worker, agent=agent_exe) as s:
        for n in opts.rounds:
            mark = new_mark("cycle")
            s.env[MARK] = mark
            forget_tray(s)
            record = {"round": n, "worker": opts.worker}
            requests = len(s.requests())
            # Started as at login: the window stays hidden, which spares the machine its drawing.
            shell = Shell([s.shell_path, "--minimized"], s.env, s.root, s.root, "cycle")
            try:
                item = s.tray(timeout=30)
                shell.wait_line(NAVIGATED, timeout=45)
                poll(lambda: len(s.requests()) > requests, timeout=20, what="the panel's request")
                time.sleep(0.3)
                record.update(fds=fc.fd_count(shell.pid), rss_kib=fc.rss_kib(shell.pid))
                quit_from_tray(s, shell, item)
                fc.check_ended(shell, mark)
                sockets = [f for f in os.listdir(s.runtime)
                           if stat.S_ISSOCK(os.lstat(os.path.join(s.runtime, f)).st_mode)]
                check(not sockets, "sockets left in the runtime folder: %r" % sockets)
                record["ok"] = True
            except Exception as e:
                failures += 1
                marked_round_failed(record, e, mark, s.root, artifacts, "cycle-%d" % n)
            finally:
                shell.stop()
            print("ROUND " + json.dumps(record, ensure_ascii=False), flush=True)
    return 1 if failures else 0


def case_cycles(shell_exe, agent_exe, artifacts, opts):
    cycles = int(os.environ.get("ZB_FAULT_CYCLES", CYCLES))
    failed, records = fc.run_workers(SCRIPT, "cycles", cycles, shell_exe, agent_exe, artifacts)
    bad = [r for r in records if not r["ok"]]
    for r in bad:
        print("FAILED cycle %d: %s; logs in %s" % (r["round"], r["error"], r["logs"]))
    # Per chain (one home): the first start sets the home up, so the next few are the reference.
    grew = []
    for w in sorted({r["worker"] for r in records}):
        chain = [r for r in records if r["worker"] == w and "fds" in r]
        if len(chain) < 12:
            continue
        early, late = chain[1:6], chain[-5:]
        fds = (fc.median([r["fds"] for r in early]), fc.median([r["fds"] for r in late]))
        rss = (fc.median([r["rss_kib"] for r in early]) / 1024, fc.median([r["rss_kib"] for r in late]) / 1024)
        print("chain %d, %d starts: descriptors %g -> %g, RSS %.1f -> %.1f MiB (medians of starts 2-6 and the "
              "last 5)" % (w, len(chain), fds[0], fds[1], rss[0], rss[1]))
        if fds[1] > fds[0] + 2 or rss[1] > rss[0] * 1.15 + 8:
            grew.append(w)
    check(not failed and not bad and len(records) == cycles,
          "%d of %d cycles failed, workers %r failed" % (len(bad), cycles, failed))
    check(not grew, "descriptors or memory grew from start to start in chains %r" % grew)


# ---- agent_signal

SIGNALS = [signal.SIGKILL, signal.SIGTERM, signal.SIGINT, signal.SIGHUP]


def worker_agent_signal(shell_exe, agent_exe, artifacts, opts):
    failures = 0
    env = {"ZB_DEMO_SCENARIO": "late-address", "ZB_DEMO_DELAY_MS": "400"}
    with Session(shell_exe, artifacts, "signal-w%d" % opts.worker, agent=agent_exe, env=env, a11y=True) as s:
        for n in opts.rounds:
            rng = round_rng(opts.seed, n)
            sig, kill_at = rng.choice(SIGNALS), rng.random() * 0.9
            mark = new_mark("signal")
            s.env[MARK] = mark
            forget_tray(s)
            record = {"round": n, "signal": sig.name, "kill_at": round(kill_at, 3)}
            shell = Shell([s.shell_path], s.env, s.root, s.root, "signal")
            try:
                item = s.tray(timeout=30)
                agent = poll(lambda: fc.agents_of(mark), timeout=45, what="the agent", interval=0.01)[0]
                time.sleep(kill_at)
                os.kill(agent, sig)
                fc.check_error_shown(s, ERROR_PREFIX + NO_LINES)
                out = shell.output()
                accepted = any(line == "[desktop] 导航已提交" for line in out)
                abnormal = "[desktop] Agent 异常退出，保留窗口显示错误" in out
                check(abnormal == accepted, "abnormal-end line %s after an accepted address %s" % (abnormal, accepted))
                check("[desktop] Agent 已退出，关闭应用" not in out, "the shell took the end for a normal one")
                check(shell.proc.poll() is None and not fc.agents_of(mark), "the shell runs on, the agent has gone")
                record["accepted"] = accepted
                quit_from_tray(s, shell, item)
                fc.check_ended(shell, mark)
                record["ok"] = True
            except Exception as e:
                failures += 1
                marked_round_failed(record, e, mark, s.root, artifacts, "signal-%d" % n)
            finally:
                shell.stop()
            print("ROUND " + json.dumps(record, ensure_ascii=False), flush=True)
    return 1 if failures else 0


def case_agent_signal(shell_exe, agent_exe, artifacts, opts):
    failed, records = fc.run_workers(SCRIPT, "agent_signal", SIGNAL_ROUNDS, shell_exe, agent_exe, artifacts,
                                     ["--seed", str(opts.seed)])
    bad = [r for r in records if not r["ok"]]
    for r in bad:
        print("FAILED round %d (%s at %.3f s): %s; logs in %s" % (r["round"], r["signal"], r["kill_at"], r["error"],
                                                                r["logs"]))
    good = [r for r in records if r["ok"]]
    print("%d rounds: killed before the address was accepted %d, after %d" %
          (len(good), sum(not r["accepted"] for r in good), sum(r["accepted"] for r in good)))
    check(not failed and not bad and len(records) == SIGNAL_ROUNDS, "%d rounds failed" % len(bad))
