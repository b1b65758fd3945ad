"""The house rules of the C++ code, checked on its text (beside the private-name
fence of test_glue.py):

- every module (cpp/modules) and the glue's widget helpers read captures by
  name (tw::Captures), never by position (`tw::capture(fn, 0)`);
- every module sets its module docstring;
- modules walk Python iterables with tw::iterate, never by hand-written
  `PyIter_Next` loops (whose error test is easily forgotten);
- widget modules store templates and fixed texts as ui::Template constants
  or "..."_n names, never looking them up by hashing at call time
  (`tw::name(kTemplate)`);
- private interpreter names and struct internals appear only in
  tw/compat.hpp;
- the usage example at the top of tw/strings.hpp compiles.

Each rule is a function of a file's text, so the tests also show it catching
a seeded offence."""
import pathlib
import re
import shutil
import subprocess
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODULES = sorted((ROOT / "cpp" / "modules").glob("**/*.cpp"))
WIDGETS = sorted((ROOT / "cpp" / "modules" / "tw_ui").glob("**/*.cpp"))
WIDGET_GLUE = [ROOT / "cpp" / "glue" / "src" / "widgets.cpp", ROOT / "cpp" / "glue" / "include" / "tw" / "widgets.hpp"]
COMPAT = ROOT / "cpp" / "glue" / "include" / "tw" / "compat.hpp"


def code_lines(text):
    """(line number, line) of the code, comments left out."""
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    for n, line in enumerate(text.splitlines(), 1):
        yield n, re.sub(r"//.*", "", line)


def numbered_captures(text):
    return [n for n, line in code_lines(text) if re.search(r"\bcapture\s*\(\s*\w+\s*,", line)]


def hand_written_iteration(text):
    return [n for n, line in code_lines(text) if re.search(r"\bPyIter_Next\s*\(", line)]


def defines_a_module(path):
    """A file with the module's body; the parts of a module built from several
    files (tidestream) have theirs defined by it."""
    return "TW_MODULE(" in path.read_text()


def hashed_lookups(text):
    return [n for n, line in code_lines(text) if re.search(r"\btw::name\s*\(", line)]


def missing_docstring(text):
    body = text.split("TW_MODULE(", 1)
    return len(body) < 2 or re.search(r'set_global\(\s*m\s*,\s*"__doc__"', body[1]) is None


PRIVATE = re.compile(r"\b_Py[A-Za-z]\w*|->(gi_code|ht_qualname|tp_dict\b|tp_mro\b)|\b(ob_digit|ob_sval|ob_item|ma_keys|"
                     r"ma_values|ob_fval)\b")


def private_names(text):
    return [n for n, line in code_lines(text) if PRIVATE.search(line)]


def offenders(files, rule):
    found = []
    for path in files:
        for n in rule(path.read_text()):
            found.append(f"{path.relative_to(ROOT)}:{n}")
    return found


def test_captures_are_read_by_name():
    assert not offenders(MODULES + WIDGET_GLUE, numbered_captures)


def test_iterables_are_walked_with_the_range_helper():
    assert not offenders(MODULES, hand_written_iteration)


def test_templates_are_not_looked_up_by_hashing():
    assert not offenders(WIDGETS, hashed_lookups)


def test_every_module_sets_its_docstring():
    modules = [p for p in MODULES if defines_a_module(p)]
    assert len(modules) > len(WIDGETS)
    assert [str(p.relative_to(ROOT)) for p in modules if missing_docstring(p.read_text())] == []


def test_private_interpreter_names_only_in_compat_header():
    files = [p for p in sorted(ROOT.glob("cpp/**/*.[ch]pp")) + sorted(ROOT.glob("tests/probes/*.cpp")) if p != COMPAT]
    assert not offenders(files, private_names)


# ---------------------------------------------------------------- the rules catch a seeded offence

def model():
    return (ROOT / "cpp" / "modules" / "tw_ui" / "switch.cpp").read_text()


def test_a_seeded_numbered_capture_is_caught():
    text = model()
    assert numbered_captures(text) == []
    seeded = text.replace("Ref cell = tw::new_cell();", "Ref cell = Ref::borrow(tw::capture(fn, 1));", 1)
    assert seeded != text and len(numbered_captures(seeded)) == 1
    assert len(numbered_captures("PyObject *h = tw::capture(fn, kHandle);")) == 1
    assert numbered_captures("// tw::capture(fn, 1) in a comment") == []


def test_a_seeded_missing_docstring_is_caught():
    text = model()
    assert not missing_docstring(text)
    seeded = re.sub(r'    tw::set_global\(m, "__doc__",[^;]*;\n', "", text, count=1)
    assert seeded != text and missing_docstring(seeded)


def test_a_seeded_iteration_loop_is_caught():
    text = (ROOT / "cpp" / "modules" / "tw_core" / "filekeys.cpp").read_text()
    assert hand_written_iteration(text) == []
    seeded = text.replace("for (tw::Ref pair : tw::iterate(items)) {",
                          "Ref it = tw::steal(PyObject_GetIter(items));\n    while (Ref pair{PyIter_Next(it)}) {", 1)
    assert seeded != text and len(hand_written_iteration(seeded)) == 1
    assert hand_written_iteration("// a PyIter_Next(it) loop in a comment") == []


def test_a_seeded_hashed_template_and_private_name_are_caught():
    assert hashed_lookups('Ref r = tw::call(v, tw::name(kTemplate));') == [1]
    assert private_names("const digit *d = reinterpret_cast<PyLongObject *>(v)->ob_digit;") == [1]
    assert private_names("_PyObject_LookupAttr(o, n, &r);") == [1]


# ---------------------------------------------------------------- the string helpers' example

def test_the_usage_example_of_the_string_helpers_compiles(tmp_path):
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    header = (ROOT / "cpp" / "glue" / "include" / "tw" / "strings.hpp").read_text()
    example = []
    for line in header.split("#pragma once", 1)[0].splitlines():
        if line.startswith("//   "):
            example.append(line[5:])
    assert example, "the header's example"
    source = tmp_path / "example.cpp"
    source.write_text('#include "tw/strings.hpp"\n#include "tw/params.hpp"\n\n'
                      'struct ExampleArgs : tw::Params {\n    tw::Arg text{"text"};\n};\n\n'
                      "[[maybe_unused]] static void example(ExampleArgs &a) {\n"
                      + "\n".join("    " + line for line in example) + "\n}\n")
    result = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-Werror", "-Wno-unused-variable",
                             f"-I{ROOT / 'cpp' / 'glue' / 'include'}", f"-I{sysconfig.get_paths()['include']}",
                             str(source)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
