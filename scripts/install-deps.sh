#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
# Only packages that are missing are installed; needs root (CI runs as root).
# Then checks that the Node.js found can build the front end.
#
#   scripts/install-deps.sh               install what is missing, check Node.js
#   scripts/install-deps.sh --check-node  only check Node.js
#   scripts/install-deps.sh --also PKG... also the Debian packages named (e.g. clang-format)
set -euo pipefail

# The front-end toolchain (Vite 6) runs on Node.js 18 from 18.20, 20, and 22 or later; Debian 12's
# nodejs package is 18.20.4.
check_node() {
  local node version major minor
  node=$(command -v node || true)
  if [[ -z $node ]]; then
    echo "tidewell: Node.js is not installed; the front-end build needs Node.js 18.20 or later" \
         "(on Debian 12: apt-get install nodejs npm)." >&2
    return 1
  fi
  if ! version=$(node -p 'process.versions.node' 2>/dev/null) || [[ ! $version =~ ^([0-9]+)\.([0-9]+)\. ]]; then
    echo "tidewell: $node does not say its version (node -p process.versions.node failed);" \
         "the front-end build needs Node.js 18.20 or later." >&2
    return 1
  fi
  major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]}
  if ! (( (major == 18 && minor >= 20) || major == 20 || major >= 22 )); then
    echo "tidewell: Node.js $version ($node) cannot build the front end: it needs Node.js 18.20 or" \
         "later (18.20+, 20.x, or 22 and newer; Debian 12's nodejs package is 18.20.4)." \
         "Install a supported Node.js, or remove this one so that the set-up installs Debian's." >&2
    return 1
  fi
  if ! command -v npm >/dev/null; then
    echo "tidewell: npm is not installed beside Node.js $version ($node) (on Debian 12: apt-get install npm)." >&2
    return 1
  fi
}

if [[ ${1:-} == --check-node ]]; then
  check_node
  exit
fi

packages=(
  build-essential cmake ninja-build ccache
  python3 python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  python3-pandas python3-numpy python3-yaml python3-requests python3-pil python3-easydict
  python3-starlette python3-uvicorn python3-websockets python3-multipart python3-httpx
  python3-pytest python3-pytest-timeout python3-selenium python3-psutil
  chromium chromium-driver nodejs npm
  nginx
)
if [[ ${1:-} == --also ]]; then
  shift
  packages+=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may bring its own node/npm; don't fight it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

check_node
