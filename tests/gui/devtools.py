"""Reads pages of a Qt WebEngine program through its remote-debugging port (started with
QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:<port>), and takes screenshots of the X display.

    evaluate("document.title", url="zbapp://localhost/index.html")

Needs python3-websocket; screenshots need imagemagick.
"""

import itertools
import json
import os
import subprocess
import time
import urllib.request

import websocket


def default_port():
    options = os.environ.get("QTWEBENGINE_REMOTE_DEBUGGING", "")
    return int(options.rsplit(":", 1)[-1]) if options else 9222


def pages(port=None):
    """The page targets: dicts with "url", "title", "webSocketDebuggerUrl"."""
    with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % (port or default_port()), timeout=2) as r:
        return [t for t in json.load(r) if t.get("type") == "page"]


def _matches(target, url):
    return url is None or target.get("url") == url or (url.endswith("*") and target.get("url", "").startswith(url[:-1]))


def wait_for_page(url=None, port=None, timeout=10.0):
    """The first page whose URL equals url (or starts with it when it ends in "*")."""
    deadline = time.monotonic() + timeout
    seen = []
    while time.monotonic() < deadline:
        try:
            seen = pages(port)
            for t in seen:
                if _matches(t, url):
                    return t
        except OSError:
            pass  # the debugging server is not up yet
        time.sleep(0.1)
    raise TimeoutError("no page %s; pages: %s" % (url, [t.get("url") for t in seen]))


class EvaluationError(Exception):
    pass


_ids = itertools.count(1)


def evaluate(expression, url=None, port=None, timeout=10.0, await_promise=True):
    """Evaluates expression in the page whose URL matches and returns its value (promises are awaited). A thrown
    exception or a rejected promise raises EvaluationError with its description."""
    return evaluate_in(wait_for_page(url, port, timeout), expression, timeout, await_promise)


def evaluate_in(target, expression, timeout=10.0, await_promise=True):
    """evaluate() in the given page target (an entry of pages())."""
    ws = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=timeout, suppress_origin=True)
    try:
        msg_id = next(_ids)
        ws.send(json.dumps({"id": msg_id, "method": "Runtime.evaluate", "params": {
            "expression": expression, "returnByValue": True, "awaitPromise": await_promise}}))
        while True:
            reply = json.loads(ws.recv())
            if reply.get("id") == msg_id:
                break
    finally:
        ws.close()
    if "error" in reply:
        raise EvaluationError(reply["error"].get("message", str(reply["error"])))
    result = reply["result"]
    if "exceptionDetails" in result:
        details = result["exceptionDetails"]
        raise EvaluationError(details.get("exception", {}).get("description") or details.get("text", "exception"))
    return result["result"].get("value")


def wait_until(expression, url=None, port=None, timeout=10.0):
    """Evaluates expression until it is truthy; returns its last value."""
    deadline = time.monotonic() + timeout
    value = None
    while time.monotonic() < deadline:
        try:
            value = evaluate(expression, url, port, timeout=max(0.5, deadline - time.monotonic()))
            if value:
                return value
        except (EvaluationError, TimeoutError, OSError, websocket.WebSocketException):
            pass
        time.sleep(0.1)
    raise TimeoutError("%s stayed %r" % (expression, value))


def screenshot(path):
    """Saves the whole X display of $DISPLAY as a PNG."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], check=True, timeout=15)
    return path
