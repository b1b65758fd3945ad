"""Several `tw run` processes behind nginx (deploy/run-cluster.sh): each browser stays on the
process that owns its session for its websocket, its clicks, its file URLs and its uploads;
killing a process ends only its sessions, and a reload reconnects to a live one."""
import json
import os
import shutil
import signal
import socket
import subprocess
import time

import pytest

from conftest import ROOT, free_port, texts, wait_until

RUN_CLUSTER = os.path.join(ROOT, "deploy", "run-cluster.sh")
NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)

pytestmark = pytest.mark.skipif(
    NGINX is None, reason="nginx is not installed and could not be (scripts/install-deps.sh installs "
                          "Debian's nginx; deploy/run-cluster.sh needs it)")

# The page shows the process that made the session; a click records the process that ran the
# (synchronous) handler; the file registered for the session holds its process id; an upload's
# handler shows its record and the process it reached.
APP = r'''
import json
import os
import tidewell as tw
from tidewell.tw_core import convertPath2Url

pid = os.getpid()
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), f"owner-{pid}.txt")
with open(path, "w") as f:
    f.write(str(pid))


def on_click(event):
    box.n += 1
    box.served = os.getpid()


box = tw.vuetify(
    '<div><button class="tw-click" \\@click="onserver(\'click\', 1)">click</button>'
    ' <span class="tw-pid">{{ data.pid }}</span> <span class="tw-n">{{ data.n }}</span>'
    ' <span class="tw-served">{{ data.served }}</span>'
    ' <a class="tw-file" :href="data.url">file</a></div>',
    pid=pid, n=0, served=0, url=convertPath2Url(path), handlers={"click": on_click})

got = tw.vuetify('<div class="tw-got">{{ data.text }}</div>', text="")


def arrived(event):
    got.text = json.dumps({"pid": os.getpid(), "record": event.value})


tw.upload(onsuccess=arrived)
'''

FETCH = """const done = arguments[arguments.length - 1];
fetch(arguments[0]).then(r => r.text().then(t => done([r.status, t]))).catch(e => done([0, String(e)]))"""


def free_ports(count):
    """`count` consecutive free local ports."""
    for _ in range(50):
        base = free_port()
        if base + count > 65535:
            continue
        try:
            for p in range(base, base + count):
                with socket.socket() as s:
                    s.bind(("127.0.0.1", p))
            return base
        except OSError:
            continue
    raise RuntimeError("no free run of ports")


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """deploy/run-cluster.sh APP 3 PORT: (URL, its process)."""
    import psutil

    folder = tmp_path_factory.mktemp("cluster")
    (folder / "app.py").write_text(APP)
    port, first = free_port(), free_ports(3)
    log = folder / "cluster.log"
    with open(log, "w") as out:
        proc = subprocess.Popen([RUN_CLUSTER, str(folder / "app.py"), "3", str(port)], cwd=ROOT,
                                env={**os.environ, "TW_FIRST_PORT": str(first)},
                                stdout=out, stderr=subprocess.STDOUT)
    end = time.monotonic() + 120
    while "behind nginx at" not in log.read_text():
        if proc.poll() is not None or time.monotonic() > end:
            proc.kill()
            raise RuntimeError(f"run-cluster.sh did not start:\n{log.read_text()}")
        time.sleep(0.1)
    started = psutil.Process(proc.pid).children(recursive=True)
    yield f"http://127.0.0.1:{port}", proc, log
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            for child in started:
                child.kill()
            raise AssertionError(f"run-cluster.sh did not stop on SIGTERM:\n{log.read_text()}")
    # everything it started is gone
    _, alive = psutil.wait_procs(started, timeout=10)
    assert not alive, f"left running: {alive}"


def shown(driver, css):
    found = texts(driver, css)
    return found[0] if found else None


def session_pid(driver):
    """The process id the page shows, once the session is up."""
    wait_until(driver, lambda d: (shown(d, ".tw-pid") or "").isdigit(), "the session's page", 30,
               lambda d: d.page_source[:500])
    return int(shown(driver, ".tw-pid"))


def click_and_check(driver, times, owner):
    before = int(shown(driver, ".tw-n"))
    for _ in range(times):
        driver.find_element("css selector", ".tw-click").click()
    wait_until(driver, lambda d: shown(d, ".tw-n") == str(before + times), f"{times} clicks", 20,
               lambda d: f"n={shown(d, '.tw-n')}")
    assert shown(driver, ".tw-served") == str(owner)


def file_owner(driver):
    href = driver.find_element("css selector", ".tw-file").get_attribute("href")
    assert "/tw-file/" in href
    status, text = driver.execute_async_script(FETCH, href)
    assert status == 200, text
    return int(text)


def upload_owner(driver, folder, name):
    """Upload a small file through the page's upload widget; the process its handler ran in."""
    path = folder / name
    path.write_bytes(name.encode())
    before = shown(driver, ".tw-got")
    driver.find_element("css selector", ".el-upload input[type=file]").send_keys(str(path))
    wait_until(driver, lambda d: shown(d, ".tw-got") not in ("", None, before), f"the upload of {name}", 30,
               lambda d: f"got={shown(d, '.tw-got')!r}")
    got = json.loads(shown(driver, ".tw-got"))
    assert got["record"]["name"] == name and got["record"]["size"] == len(name)
    with open(got["record"]["path"], "rb") as f:
        assert f.read() == name.encode()
    return got["pid"]


def test_sessions_stay_on_their_process_and_outlive_another(cluster, chrome, tmp_path):
    url, proc, log = cluster
    first = chrome()
    first.get(url)
    pid1 = session_pid(first)
    # A second browser (its own cookies) on another process: a first visit goes round robin.
    second = chrome()
    for _ in range(6):
        second.get(url)
        pid2 = session_pid(second)
        if pid2 != pid1:
            break
        second.delete_all_cookies()
    assert pid2 != pid1, "round robin never gave the second browser another process"
    for driver, owner in ((first, pid1), (second, pid2)):
        assert {c["name"]: c["value"] for c in driver.get_cookies()}.get("tw_route")
        click_and_check(driver, 3, owner)
        assert file_owner(driver) == owner
        assert upload_owner(driver, tmp_path, f"from-{owner}.txt") == owner

    # Killing the first browser's process ends its session only.
    os.kill(pid1, signal.SIGKILL)
    click_and_check(second, 2, pid2)
    assert shown(second, ".tw-pid") == str(pid2) and file_owner(second) == pid2

    # The first browser's tab reconnects, and a reload, to a live process: a new session there.
    first.refresh()
    pid3 = session_pid(first)
    assert pid3 != pid1 and shown(first, ".tw-n") == "0"
    click_and_check(first, 2, pid3)
    assert file_owner(first) == pid3
    assert upload_owner(first, tmp_path, "after-the-reload.txt") == pid3
    assert proc.poll() is None, log.read_text()
