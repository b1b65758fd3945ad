# tidewell: `make run` serves the demo app, `make test` runs every test.
PY_SYS   := /usr/bin/python3
VENV     := .venv
PY       := $(VENV)/bin/python
BUILD    := build/cmake
JOBS     := $(shell nproc)
HOST     ?= 127.0.0.1
PORT     ?= 8501
APP      ?= examples/gallery/app.py

.PHONY: all deps venv build frontend setup run test test-cpp test-py test-browser bench clean format

all: setup

deps: .stamp-deps
.stamp-deps: scripts/install-deps.sh
	bash scripts/install-deps.sh
	@touch $@

$(PY): | .stamp-deps
	$(PY_SYS) -m venv --system-site-packages $(VENV)

venv: $(PY)

# CMake + Ninja build of every extension module straight into tidewell/. CMake configures once;
# afterwards Ninja re-runs it by itself when a CMakeLists.txt or a globbed folder changed.
$(BUILD)/build.ninja: | $(PY)
	cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: venv $(BUILD)/build.ninja
	cmake --build $(BUILD) -- -j$(JOBS)

# Editable install (console commands `tw` and `tidewell`); runs the same CMake build.
.stamp-install: $(PY) setup.py pyproject.toml
	$(PY) -m pip install --no-build-isolation --no-index -q -e .
	@touch $@

frontend/node_modules/.package-lock.json: frontend/package.json frontend/package-lock.json | .stamp-deps
	cd frontend && npm ci --no-audit --no-fund --loglevel=error

# The Vite build runs only when one of its inputs changed (its output starts with an empty folder,
# so a failed build leaves no index.html behind and runs again next time).
FRONTEND_INPUTS := $(shell find frontend/src -type f) frontend/index.html frontend/vite.config.js \
	frontend/package.json frontend/node_modules/.package-lock.json

tidewell/static/index.html: $(FRONTEND_INPUTS)
	cd frontend && npm run --silent build

frontend: tidewell/static/index.html

setup: .stamp-install build frontend

run: setup
	$(VENV)/bin/tw run $(APP) --host $(HOST) --port $(PORT)

test: setup
	$(PY) -m pytest -q tests

# The glue library and JSON encoder through the test probes.
test-cpp: setup
	$(PY) -m pytest -q tests/test_glue.py tests/test_json_frames.py

# Everything but the browser tests.
test-py: setup
	$(PY) -m pytest -q tests --ignore=tests/browser

# Headless Chromium against a real server.
test-browser: setup
	$(PY) -m pytest -q tests/browser

bench: setup
	$(PY) bench/run.py

# Applies .clang-format to the C++ sources (clang-format 14).
format:
	command -v clang-format >/dev/null || bash scripts/install-deps.sh --also clang-format
	clang-format -i $$(git ls-files 'cpp/*.cpp' 'cpp/*.hpp' 'tests/probes/*.cpp')

clean:
	rm -rf build .stamp-install tidewell/static
	find tidewell -name '*.so' -delete
