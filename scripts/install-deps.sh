#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
# Only packages that are missing are installed; needs root (CI runs as root).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache
  python3 python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  python3-pandas python3-numpy python3-yaml python3-requests python3-pil python3-easydict
  python3-starlette python3-uvicorn python3-websockets python3-multipart python3-httpx
  python3-pytest python3-pytest-timeout python3-selenium python3-psutil
  chromium chromium-driver nodejs npm
)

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
