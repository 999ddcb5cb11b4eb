#!/usr/bin/env bash
# Installs what building, running and testing Tillvane needs on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libsqlite3-dev libcups2-dev cups-daemon cups-client
  libcurl4-openssl-dev libsodium-dev libzip-dev libbrotli-dev
  nlohmann-json3-dev libasio-dev libfmt-dev libgtest-dev libgmock-dev
  libsecret-1-dev gnome-keyring
  xvfb xauth dbus dbus-x11 chromium xdotool sqlite3
  fonts-noto-core minisign openssl poppler-utils locales
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine with a newer Node.js than Debian's keeps its own.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The window tests also run the program under American English.
if ! locale -a 2>/dev/null | grep -qix 'en_US.utf-\?8'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i en_US -c -f UTF-8 -A /usr/share/locale/locale.alias en_US.UTF-8
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
