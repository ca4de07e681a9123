#!/usr/bin/env bash
# Prepares a fresh machine: the system packages the build needs, then .venv with slivr installed
# (and its test extra). Safe to run again: it only installs what is missing and rebuilds
# incrementally.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build libgtest-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian's own python3 comes without venv's pip installer and without the headers the module is
# compiled against; other Pythons (pyenv, python.org builds) carry both.
python3 -c 'import ensurepip' 2>/dev/null || missing+=(python3-venv)
python3 -c 'import os, sysconfig; assert os.path.exists(sysconfig.get_paths()["include"] + "/Python.h")' \
  2>/dev/null || missing+=(python3-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check --upgrade pip "scikit-build-core>=0.10"
extras="${SLIVR_EXTRAS:-test}"
# The optimised build stays in build/release. With SLIVR_CHECKED set (make test) it also builds
# the native tests, which then run against the same objects as the Python suite, and treats
# warnings as errors.
build=(--config-settings=build-dir=build/release)
if [ -n "${SLIVR_CHECKED:-}" ]; then
  build+=(--config-settings=cmake.define.SLIVR_NATIVE_TESTS=ON --config-settings=cmake.define.SLIVR_WERROR=ON)
fi
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation "${build[@]}" ".[${extras}]"
