"""Run every benchmark of bench/ and collect the figures.

Each module `bench/bench_*.py` offers `run() -> dict` (figure name with its unit
in the name -> number) and prints its own table. All figures go together into
build/bench.json.
"""
import importlib.util
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))  # the benchmarks share bench/servers.py
ROOT = HERE.parent


def main(argv):
    wanted = set(argv)
    figures = {}
    for path in sorted(HERE.glob("bench_*.py")):
        name = path.stem
        if wanted and name not in wanted and name.removeprefix("bench_") not in wanted:
            continue
        spec = importlib.util.spec_from_file_location(name, path)
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        print(f"== {name}", flush=True)
        figures.update(mod.run())
    out = ROOT / "build" / "bench.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(figures, indent=2, sort_keys=True) + "\n")
    width = max((len(k) for k in figures), default=10)
    print()
    for key in sorted(figures):
        value = figures[key]
        print(f"{key:<{width}}  {value:,.3f}" if isinstance(value, float) else f"{key:<{width}}  {value}")
    print(f"\nwritten: {out.relative_to(ROOT)}")


if __name__ == "__main__":
    main(sys.argv[1:])
