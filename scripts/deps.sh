#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing need, only
# those that are missing, and with npm the Node packages of the browser tests
# (tests/web/package-lock.json: puppeteer-core, which downloads no browser) when they
# are missing. Sourced by run.sh, test.sh and bench.sh.
set -euo pipefail

kv_packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libjsmn-dev libfmt-dev rapidjson-dev
  softhsm2 opensc libp11-kit-dev libcacard-dev xdg-user-dirs
  pcscd libpcsclite-dev iproute2 vsmartcard-vpcd vsmartcard-vpicc python3-pycryptodome
  libmicrohttpd-dev libgnutls28-dev gnutls-bin libnss3-tools curl wrk chromium firefox-esr sslscan
  libxml2-dev xmlsec1
  libgtk-3-dev libx11-dev adwaita-icon-theme fonts-wqy-microhei
  xvfb x11-utils x11-xkb-utils xkb-data xdotool openbox dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  libsystemd-dev dbus-daemon dbus-bin python3-dbusmock python3-dbus python3-gi
  libayatana-appindicator3-dev libnotify-dev trayer
  nodejs lintian dpkg-dev fakeroot clang libclang-rt-14-dev
)

kv_install_missing_packages() {
  local missing=()
  local p
  for p in "${kv_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  kv_install_web_test_packages
}

# Node.js's own npm when the nodejs installed brings none (Debian's does not), then the
# locked packages into tests/web/node_modules; install scripts are not run.
kv_install_web_test_packages() {
  local web=$KV_ROOT/tests/web
  [ -d "$web/node_modules/puppeteer-core" ] && return 0
  if ! command -v npm >/dev/null; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
  fi
  echo "Installing the browser tests' Node packages in $web"
  (cd "$web" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
}

# kv_build DIR [cmake options...]: configures (once) and builds the tree.
kv_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KV_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  fi
  cmake --build "$dir" --parallel "$(nproc)"
}

KV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KV_ROOT
