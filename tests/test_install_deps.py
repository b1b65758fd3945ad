"""The set-up's Node.js check (scripts/install-deps.sh --check-node): the versions the front-end
toolchain runs on pass, the others fail with a message that says what is wrong."""
import os
import stat
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "scripts", "install-deps.sh")


def run_check(tmp_path, node_version=None, npm=True):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    tools = {}
    if node_version is not None:
        tools["node"] = f'#!/bin/sh\necho "{node_version}"\n'
    if npm:
        tools["npm"] = "#!/bin/sh\necho 9.2.0\n"
    for name, text in tools.items():
        path = bin_dir / name
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    # the fake tools and bash's own directory only: no real node is found
    env = {"PATH": f"{bin_dir}:/nonexistent", "LANG": "C"}
    return subprocess.run(["/bin/bash", SCRIPT, "--check-node"], env=env, capture_output=True, text=True)


@pytest.mark.parametrize("version, ok", [
    ("18.20.4", True),   # Debian 12
    ("18.20.0", True),
    ("20.19.0", True),
    ("20.0.0", True),
    ("22.12.0", True),
    ("24.1.0", True),
    ("18.19.1", False),
    ("16.20.2", False),
    ("19.9.0", False),
    ("21.7.3", False),
    ("12.22.12", False),
])
def test_node_versions(tmp_path, version, ok):
    r = run_check(tmp_path, version)
    assert (r.returncode == 0) == ok, r.stderr
    if not ok:
        assert f"Node.js {version}" in r.stderr and "18.20 or later" in r.stderr


@pytest.mark.parametrize("node, npm, says", [
    (None, True, "Node.js is not installed"),
    ("not a version", True, "does not say its version"),
    ("20.19.0", False, "npm is not installed"),
])
def test_missing_or_broken_tools_are_named(tmp_path, node, npm, says):
    r = run_check(tmp_path, node, npm)
    assert r.returncode != 0 and says in r.stderr
