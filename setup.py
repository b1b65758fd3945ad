"""Build hook: one CMake build of every extension module into the package tree.

`pip install --no-build-isolation --no-index -e .` and `make build` run the
same CMake configuration in the same build folder, so each reuses the other's
objects (and ccache's).
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
MODULES = ROOT / "cpp" / "modules"


def module_names():
    """Dotted names of the extension modules, by the same rule as CMakeLists.txt."""
    names = set()
    for src in MODULES.rglob("*.cpp"):
        rel = src.relative_to(MODULES)
        if (src.parent / ".module").exists():
            rel = src.parent.relative_to(MODULES)
        else:
            rel = rel.with_suffix("")
        names.add("tidewell." + ".".join(rel.parts))
    return sorted(names)


class CMakeBuild(build_ext):
    def run(self):
        build_dir = Path(os.environ.get("TW_BUILD_DIR", ROOT / "build" / "cmake"))
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
            f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release",
        ])
        subprocess.check_call(["cmake", "--build", str(build_dir), "--", f"-j{os.cpu_count() or 4}"])
        for ext in self.extensions:
            built = ROOT / Path(*ext.name.split(".")).with_suffix("")
            built = built.parent / (built.name + self.get_ext_filename("x")[1:])
            dest = Path(self.get_ext_fullpath(ext.name))
            if built.resolve() != dest.resolve():
                dest.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(built, dest)
        # The glue library every module loads (found through their RPATH),
        # beside the package's modules wherever they are installed.
        glue = ROOT / "tidewell" / "libtwglue.so"
        dest = Path(self.get_ext_fullpath("tidewell.tidestream")).parent / glue.name
        if glue.resolve() != dest.resolve():
            shutil.copy2(glue, dest)


setup(
    ext_modules=[Extension(name, sources=[]) for name in module_names()],
    cmdclass={"build_ext": CMakeBuild},
)
