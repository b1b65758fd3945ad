"""The source distribution carries what the build needs: built and installed
from it alone (no network, no build isolation), the package imports."""
import os
import subprocess
import sys
import tarfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    out = tmp_path_factory.mktemp("sdist")
    subprocess.run([sys.executable, "setup.py", "-q", "sdist", "-d", str(out)], cwd=ROOT, check=True,
                   capture_output=True, timeout=300)
    (path,) = out.glob("tidewell-*.tar.gz")
    return path


def test_sdist_holds_the_build_inputs(sdist):
    with tarfile.open(sdist) as tar:
        names = {n.split("/", 1)[1] for n in tar.getnames() if "/" in n}
    for needed in ["CMakeLists.txt", "setup.py", "pyproject.toml", "cpp/glue/src/function.cpp",
                   "cpp/glue/include/tw/glue.hpp", "cpp/modules/tidestream/module.cpp",
                   "cpp/modules/tw_ui/button.cpp", "tests/probes/_glueprobe.cpp", "frontend/package.json",
                   "scripts/install-deps.sh", "tidewell/server/__init__.py"]:
        assert needed in names, needed
    assert not any(n.endswith(".so") for n in names)


@pytest.mark.slow
@pytest.mark.timeout(900)
def test_install_from_sdist_imports(sdist, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    py = venv / "bin" / "python"
    env = dict(os.environ, TW_BUILD_DIR=str(tmp_path / "build"))
    res = subprocess.run([str(py), "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q", str(sdist)],
                         cwd=tmp_path, env=env, capture_output=True, text=True, timeout=900)
    assert res.returncode == 0, res.stderr[-3000:]
    res = subprocess.run([str(py), "-c", "import tidewell as tw, tidestream; "
                          "print(tw.button.__module__, tw.card.__module__, tidestream.__file__)"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert res.returncode == 0, res.stderr[-3000:]
    assert str(venv) in res.stdout
