#!/usr/bin/env bash
# Installs what the build, the program and the tests need, from Debian's archive.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # host
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libcpp-httplib-dev rapidjson-dev libssl-dev libcups2-dev
  xdg-utils
  # colour emoji (the guided tour's tips) in the window
  fonts-noto-color-emoji
  # tests
  googletest libgtest-dev
  xvfb xauth webkit2gtk-driver imagemagick dbus-x11
  # real pointer and keys for the window tests that print (WebKit under
  # automation never hands a print to the host) and answer GTK's file dialogs
  xdotool
  cups-daemon dbus-daemon
  chromium poppler-utils
  # fuzzing (libFuzzer with the sanitizers) and the C++ layout check
  clang libclang-rt-14-dev clang-format
  # interface build when the machine has no Node.js yet
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Faltan paquetes: ${missing[*]} (ejecute como root para instalarlos)" >&2
    exit 1
  fi
  echo "Instalando: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian 12's nodejs (18.x) cannot build the interface: say so now, not in the
# middle of the build.
"$(dirname "$0")/check-node.sh"
