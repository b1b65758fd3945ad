"""JSON frame encoding: the C++ encoder (tw/json.hpp) against json.dumps.

The payload is a server_mutation frame carrying 1,000 component records of
the kind the component manager keeps, e.g.

    {"id": "main_12", "type": "vuetify", "page": "main",
     "content": {"template": '<div class="x">{{ data.label }} — ü</div>',
                 "options": {"data": {"label": "Label 12", "value": 12.5,
                                      "items": [1, 2, 3], "visible": True},
                             "visible": True, "class": "c"}},
     "handlers": {"click": <function>}, "parent": None, "slot": None}

Both encoders run in the same process on the same objects; the texts are
checked to be byte-identical before timing.  Times are the best of several
rounds (each round long enough to average out the timer).

    .venv/bin/python bench/bench_json.py
"""
import glob
import importlib.util
import json
import os
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _load_probe():
    paths = glob.glob(os.path.join(ROOT, "build", "probes", "_jsonprobe.cpython-*.so"))
    if not paths:
        raise SystemExit("build/probes/_jsonprobe is not built: run `make build`")
    spec = importlib.util.spec_from_file_location("_jsonprobe", paths[0])
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def _on_click():
    pass


def build_payload(n_records=1000):
    components = {}
    for i in range(n_records):
        cid = f"main_{i}"
        components[cid] = {
            "id": cid, "type": "vuetify", "page": "main",
            "content": {
                "template": '<div class="x">{{ data.label }} \u2014 \u00fc</div>',
                "options": {"data": {"label": f"Label {i}", "value": i + 0.5,
                                     "items": [1, 2, 3], "visible": True},
                            "visible": True, "class": "c"},
            },
            "handlers": {"click": _on_click}, "parent": None, "slot": None,
        }
    return {"mode": "replace"}, components


def _best_seconds(fn, rounds=7, round_s=0.25):
    """Best time of one call over `rounds` rounds of about `round_s` each."""
    fn()
    t0 = time.perf_counter()
    fn()
    one = max(time.perf_counter() - t0, 1e-7)
    loops = max(1, int(round_s / one))
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(loops):
            fn()
        best = min(best, (time.perf_counter() - t0) / loops)
    return best


def run(n_records=1000):
    probe = _load_probe()
    mutations, components = build_payload(n_records)
    hook = lambda o: True  # noqa: E731 - the hook the server uses

    def python_frame():
        return json.dumps({"type": "server_mutation", "mutations": mutations,
                           "components": components}, default=hook, separators=(",", ":"))

    def cpp_frame():
        return probe.frame_mutation(mutations, components)

    message = {"type": "server_mutation", "mutations": mutations, "components": components}

    def cpp_dumps():
        return probe.dumps(message)

    expected = python_frame()
    identical = cpp_frame() == expected and cpp_dumps() == expected
    if not identical:
        raise AssertionError("C++ encoder output differs from json.dumps")
    size = len(expected)

    t_py = _best_seconds(python_frame)
    t_cpp = _best_seconds(cpp_frame)
    t_dumps = _best_seconds(cpp_dumps)
    return {
        "json_records": n_records,
        "json_frame_bytes": size,
        "json_byte_identical": identical,
        "json_frames_per_s_cpp": 1.0 / t_cpp,
        "json_mb_per_s_cpp": size / t_cpp / 1e6,
        "json_us_per_frame_cpp": t_cpp * 1e6,
        "json_frames_per_s_cpp_dumps": 1.0 / t_dumps,
        "json_mb_per_s_cpp_dumps": size / t_dumps / 1e6,
        "json_frames_per_s_python": 1.0 / t_py,
        "json_mb_per_s_python": size / t_py / 1e6,
        "json_us_per_frame_python": t_py * 1e6,
        "json_speedup_x": t_py / t_cpp,
    }


def main():
    r = run()
    print(f"server_mutation frame, {r['json_records']} component records, "
          f"{r['json_frame_bytes']:,} bytes, byte-identical: {r['json_byte_identical']}")
    rows = [
        ("C++ encode_frame_mutation", r["json_frames_per_s_cpp"], r["json_mb_per_s_cpp"]),
        ("C++ dumps(message dict)", r["json_frames_per_s_cpp_dumps"], r["json_mb_per_s_cpp_dumps"]),
        ("json.dumps(default=...)", r["json_frames_per_s_python"], r["json_mb_per_s_python"]),
    ]
    print(f"{'encoder':<28}{'frames/s':>12}{'MB/s':>10}{'us/frame':>11}")
    for name, fps, mbs in rows:
        print(f"{name:<28}{fps:>12,.0f}{mbs:>10.1f}{1e6 / fps:>11.0f}")
    print(f"speedup (C++ frame vs json.dumps): {r['json_speedup_x']:.2f}x")


if __name__ == "__main__":
    main()
