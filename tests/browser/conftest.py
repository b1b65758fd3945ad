"""Browser tests: a real `tw run` server and headless Chromium."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STATIC = os.path.join(ROOT, "tidewell", "static")
INDEX = os.path.join(STATIC, "index.html")
TW = os.path.join(ROOT, ".venv", "bin", "tw")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def pytest_collection_modifyitems(config, items):
    reasons = []
    if not os.path.isfile(INDEX):
        reasons.append("the front end is not built (tidewell/static/index.html is missing; "
                       "run `cd frontend && npm run build`)")
    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)):
        reasons.append("chromium or chromedriver is not installed")
    try:
        import tidewell
        if not hasattr(tidewell, "vuetify"):
            reasons.append("the widget module tw_core.vuetify is not built (make build)")
    except ImportError as e:
        reasons.append(f"tidewell does not import: {e}")
    if reasons:
        skip = pytest.mark.skip(reason="; ".join(reasons))
        here = os.path.dirname(os.path.abspath(__file__))
        for item in items:
            if str(item.fspath).startswith(here):
                item.add_marker(skip)


# Text of every element a selector finds, and whether the first one takes room on the page.
TEXTS = "return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())"
SHOWN = "const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0"
# The key of the page on show, read in one script run, so a node that the page replaces meanwhile
# cannot go stale.
PAGE_KEY = "const m = document.querySelector('main[data-page]'); return m && m.getAttribute('data-page')"


def texts(driver, css):
    return driver.execute_script(TEXTS, css)


def shown(driver, css):
    return driver.execute_script(SHOWN, css)


def page_key(driver):
    return driver.execute_script(PAGE_KEY)


def wait_until(driver, condition, what, seconds, page_state):
    """condition(driver) within `seconds` (stale elements ignored while it is evaluated); a
    timeout fails naming `what` and what the page shows (`page_state(driver)`)."""
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
    from selenium.webdriver.support.ui import WebDriverWait

    try:
        return WebDriverWait(driver, seconds, ignored_exceptions=(StaleElementReferenceException,)).until(condition)
    except TimeoutException:
        raise AssertionError(f"timed out waiting for {what}; {page_state(driver)}") from None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, log, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"tw run exited with {proc.returncode}:\n{open(log).read()}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"tw run did not listen on {port} in {timeout} s:\n{open(log).read()}")


def run_server(app, port, log, extra=()):
    """`tw run APP --port PORT [EXTRA...]` with its output in `log`; returns the process once it
    listens."""
    # the console command; before `pip install -e .` the same entry point by module
    cmd = [TW] if os.path.exists(TW) else [sys.executable, "-m", "tidewell.launch"]
    with open(log, "w") as out:
        proc = subprocess.Popen(cmd + ["run", str(app), "--port", str(port), *extra], cwd=ROOT,
                                stdout=out, stderr=subprocess.STDOUT)
    try:
        wait_for_port(port, proc, log)
    except BaseException:
        stop_server(proc)
        raise
    return proc


def stop_server(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def serve_gallery(folder):
    """`tw run` serving the gallery app (examples/gallery) on a free port, for a module fixture:
    `yield from serve_gallery(tmp_path_factory.mktemp("gallery"))` gives (its URL ending in "/",
    the server's log path); the server stops and `userscript_dir` is put back afterwards."""
    port = free_port()
    log = str(folder / "server.log")
    env_before = os.environ.pop("userscript_dir", None)
    proc = run_server(os.path.join(ROOT, "examples", "gallery", "app.py"), port, log)
    try:
        yield f"http://127.0.0.1:{port}/", log
    finally:
        stop_server(proc)
        if env_before is not None:
            os.environ["userscript_dir"] = env_before


def serve_source(folder, source):
    """`tw run` serving the app text `source` (written to `folder`/app.py) on a free port, for a
    module fixture: `yield from serve_source(tmp_path_factory.mktemp(name), APP)` gives its URL
    and stops the server afterwards."""
    (folder / "app.py").write_text(source)
    port = free_port()
    proc = run_server(folder / "app.py", port, str(folder / "server.log"))
    try:
        yield f"http://127.0.0.1:{port}"
    finally:
        stop_server(proc)


FRAME_LOG = r'''
from tidewell import server as _tw_server

# Every server mutation frame the connections send is logged ("frame: MODE TEXTS KEYED": its
# mode, whether it carries texts, whether it says what its records' wire form holds); with FULL
# the connections remember nothing, so every frame goes out as given.
_cls = _tw_server.SessionSocket
if not getattr(_cls, "_frame_log", False):
    _cls._frame_log = True
    _init, _send_text = _cls.__init__, _cls.send_text

    def __init__(self, *args, **kwargs):
        _init(self, *args, **kwargs)
        if %r:
            self.sent_records = None

    async def send_text(self, text):
        if text.startswith('{"type":"server_mutation"'):
            print("frame:", text.split('"mode":"', 1)[1].split('"', 1)[0], '"texts":' in text, '"keyed' in text,
                  flush=True)
        await _send_text(self, text)

    _cls.__init__, _cls.send_text = __init__, send_text
'''


def logged_app(app, full):
    """The app text `app` after FRAME_LOG (`full`: its connections remember nothing)."""
    return FRAME_LOG % full + app


def logged_frames(log):
    """[(mode, carries texts, holds keys)] of the frames FRAME_LOG logged into the server log."""
    return [(m, t == "True", k == "True") for m, t, k in re.findall(r"frame: (\w+) (\w+) (\w+)", log.read_text())]


@pytest.fixture
def serve_app(tmp_path):
    """serve_app(source) -> URL of `tw run` serving that app on a free port."""
    procs = []

    def start(source):
        app = tmp_path / f"app{len(procs)}.py"
        app.write_text(source)
        port = free_port()
        procs.append(run_server(app, port, str(tmp_path / f"server{len(procs)}.log")))
        return f"http://127.0.0.1:{port}"

    yield start
    for proc in procs:
        stop_server(proc)


GALLERY_MAIN = r'''
import tidewell as tw

tw.vuetify('<div><el-button class="go" \\@click="onserver(\'go\')">open</el-button></div>',
           handlers={"go": lambda: tw.openpage(%r)})
'''


def open_gallery_page(serve_app, driver, folder, name, seconds=20):
    """Serve the gallery's page `name` (examples/gallery/pages/<name>.py, copied into
    `folder`/pages) behind a main page whose button opens it; load it in `driver` and press
    that button."""
    pages = os.path.join(folder, "pages")
    os.makedirs(pages, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "examples", "gallery", "pages", f"{name}.py"), pages)
    driver.get(serve_app(GALLERY_MAIN % name))
    wait_until(driver, lambda d: d.find_elements("css selector", ".go"), "the main page", seconds,
               lambda d: f"page {page_key(d)}")
    driver.find_element("css selector", ".go").click()


def chrome_options(profile):
    """Options of a headless Chromium with its own profile folder."""
    from selenium import webdriver

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--window-size=1200,900", f"--user-data-dir={profile}"):
        options.add_argument(arg)
    return options


@pytest.fixture
def chrome():
    """chrome() -> a new headless Chromium driver (each with its own profile)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    drivers, profiles = [], []

    def make():
        profile = tempfile.mkdtemp(prefix="tw-chrome-")
        profiles.append(profile)
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=chrome_options(profile))
        drivers.append(driver)
        return driver

    yield make
    for driver in drivers:
        driver.quit()
    for profile in profiles:
        shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture(scope="module")
def module_chrome():
    """One headless Chromium driver shared by the tests of a module (browser console log kept)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="tw-chrome-")
    options = chrome_options(profile)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture(scope="module")
def backend():
    """The front end served by a scripted stand-in of the server (fake_backend.py)."""
    from fake_backend import FakeBackend

    fake = FakeBackend(STATIC)
    yield fake
    fake.stop()


@pytest.fixture(scope="module")
def browser(backend, module_chrome):
    return module_chrome
