#!/usr/bin/env bash
# Installs every Debian package that building and testing Zentavel needs, and only
# what is missing. Safe to run again; never prompts. With "fuzz", also what the fuzz and
# ThreadSanitizer builds need (clang, its sanitizer and libFuzzer runtimes, the symbolizer).
# Usage: scripts/install-deps.sh [fuzz]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  lld                # the linker: the test programs link in half the time
  libgtest-dev libgmock-dev libbenchmark-dev
  locales            # localedef, for the locale text tests
  libsqlite3-dev     # the registry store
  libcrypt-dev       # password hashes (yescrypt)
  qt6-base-dev       # the console's window: Qt 6 Widgets and QtTest
  openarena-server   # a real dedicated game server for the agent's tests (~400 MB of data)
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo -n)
  else
    echo "error: missing packages (${missing[*]}) and not running as root" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# Packages that ship a service (openarena-server) must not start it: the tests start the
# game server themselves, on 127.0.0.1 only. policy-rc.d answering 101 forbids the start.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  "${sudo_cmd[@]}" sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
  trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
fi
"${sudo_cmd[@]}" apt-get update -q </dev/null
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
# Nor at a later boot.
if [ -x /etc/init.d/openarena-server ]; then
  "${sudo_cmd[@]}" update-rc.d openarena-server disable >/dev/null 2>&1 || true
fi
if command -v systemctl >/dev/null 2>&1; then
  "${sudo_cmd[@]}" systemctl disable openarena-server.service >/dev/null 2>&1 || true
fi
