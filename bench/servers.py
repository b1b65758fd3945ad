"""Starting and stopping a `tw run` server for the benchmarks."""
import socket
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(cmd, log_path):
    """Run `cmd` (a server command line) with its output in `log_path`; return the
    process once it says it is serving."""
    log = open(log_path, "w")
    proc = subprocess.Popen(cmd, cwd=ROOT, stdout=log, stderr=subprocess.STDOUT)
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
