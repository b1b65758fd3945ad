"""Starting and stopping a `tw run` server for the benchmarks, and running a benchmark's client
against it."""
import contextlib
import json
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

ROOT = Path(__file__).resolve().parent.parent
PYTHON = ROOT / ".venv" / "bin" / "python"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(cmd, log_path, cwd=ROOT):
    """Run `cmd` (a server command line, in `cwd`) with its output in `log_path`; return the
    process once it says it is serving."""
    log = open(log_path, "w")
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=log, stderr=subprocess.STDOUT)
    log.close()
    end = time.monotonic() + 60
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"the server exited with {proc.returncode}:\n{Path(log_path).read_text()}")
        if "serving" in Path(log_path).read_text():
            return proc
        time.sleep(0.05)
    stop(proc)
    raise RuntimeError(f"the server did not start in 60 s:\n{Path(log_path).read_text()}")


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@contextlib.contextmanager
def served(app_source, name, host="127.0.0.1", root=ROOT):
    """`tw run` serving `app_source` on a free port (`host` None: the server's default), in a
    temporary folder of its own; yields (port, log, folder) and stops the server afterwards.
    `root`: the checkout whose server runs (its own .venv), this one unless told."""
    with tempfile.TemporaryDirectory(prefix=f"tw-bench-{name}-") as tmp:
        folder = Path(tmp)
        app = folder / f"{name}_app.py"
        app.write_text(app_source)
        log = folder / "server.log"
        port = free_port()
        cmd = [str(Path(root) / ".venv" / "bin" / "python"), "-m", "tidewell.launch", "run", str(app),
               "--port", str(port)]
        proc = start_server(cmd + (["--host", host] if host else []), log, cwd=root)
        try:
            yield SimpleNamespace(port=port, log=log, folder=folder)
        finally:
            stop(proc)


def chromium(profile, on_new_document=None):
    """A headless Chromium (Debian's chromium + chromedriver, driven through Selenium) with its
    profile in the folder `profile`; `on_new_document`, a script run in every new document
    before any script of the page."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking", "--disable-extensions",
                "--disable-component-update", "--disable-sync", "--window-size=1200,900",
                f"--user-data-dir={profile}"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    if on_new_document is not None:
        try:
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": on_new_document})
        except BaseException:
            driver.quit()
            raise
    return driver


def poll(driver, script, timeout):
    """What `script` returns, run in the page every 20 ms until that is truthy; None when it is
    not within `timeout` seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = driver.execute_script(script)
        if result:
            return result
        time.sleep(0.02)
    return None


def client_result(script, args, timeout, log, what="the client"):
    """Run `script` (a benchmark file) with `args` in a process of its own; the JSON of the
    last line it prints.  A failure raises with its error output and the end of the server log."""
    client = subprocess.run([str(PYTHON), str(script), *map(str, args)], cwd=ROOT, capture_output=True, text=True,
                            timeout=timeout)
    if client.returncode != 0:
        raise RuntimeError(f"{what} failed:\n{client.stderr}\nserver log:\n{Path(log).read_text()[-4000:]}")
    return json.loads(client.stdout.strip().splitlines()[-1])


def client_or_run(client_main, run, server_main=None):
    """The entry of a benchmark file run as a script: `--client ARGS` runs its client,
    `--server ARGS` its server (when it has one of its own), anything else the benchmark
    (its figures printed as JSON)."""
    if sys.argv[1:2] == ["--client"]:
        client_main(sys.argv[2:])
    elif server_main is not None and sys.argv[1:2] == ["--server"]:
        server_main(sys.argv[2:])
    else:
        print(json.dumps(run(), indent=2))


# Installed before any script of the page runs (chromium's `on_new_document`): notes when the
# element of class "leaf-last" is in its section (not in the hidden stash of waiting children).
LAST_LEAF_WATCH = r"""
(() => {
  const check = () => {
    const el = document.querySelector('.leaf-last');
    if (el && !el.closest('#tw-stash') && !window.__twLastLeaf) {
      window.__twLastLeaf = performance.now();
      obs.disconnect();
    }
  };
  const obs = new MutationObserver(check);
  obs.observe(document, { childList: true, subtree: true });
})();
"""


def last_leaf_ms(driver, url, leaves):
    """Load `url` afresh in a driver watching with LAST_LEAF_WATCH: the time from navigation start
    until the last leaf was in its section; checks that the page holds `leaves` elements of
    class "leaf"."""
    driver.get("about:blank")
    driver.get(url)
    t = poll(driver, "return window.__twLastLeaf || null", 30)
    if not t:
        raise RuntimeError("the last widget never reached its section")
    count = driver.execute_script("return document.querySelectorAll('.leaf').length")
    assert count == leaves, count
    return t
