#!/usr/bin/env bash
# Installs the Debian packages that the build, tests and demo need.
# Idempotent: packages already present are skipped; nothing runs when all are there.
#   --build   only what building vx needs (deploy/Dockerfile uses this)
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 binutils
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libsecret-1-dev libglib2.0-dev libkeyutils-dev
  libpq-dev libboost-dev protobuf-compiler libprotobuf-dev libpugixml-dev
  libgtest-dev libgmock-dev googletest
)

PACKAGES=(
  "${BUILD_PACKAGES[@]}"
  ccache mold clang libclang-rt-14-dev clang-16 clang-format-16 libclang-rt-16-dev keyutils
  postgresql postgresql-client postgresql-contrib
  gnome-keyring libsecret-tools dbus dbus-x11 pass gnupg python3-dbus python3-gi
  chromium tmux curl openssl ca-certificates util-linux python3-pip golang-go nodejs npm socat
  mmdebstrap debian-archive-keyring lintian mandoc zsh fish systemd tinyproxy
  maven default-jdk-headless
)

if [ "${1:-}" = "--build" ]; then
  PACKAGES=("${BUILD_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Go, Node and npm often come from outside Debian on developer machines.
filtered=()
for p in "${missing[@]}"; do
  case "$p" in
    golang-go) command -v go >/dev/null || filtered+=("$p") ;;
    nodejs) command -v node >/dev/null || filtered+=("$p") ;;
    npm) command -v npm >/dev/null || filtered+=("$p") ;;
    python3-pip) command -v pip3 >/dev/null || filtered+=("$p") ;;
    # The JDBC client of the pg proxy tests; a JDK from elsewhere serves too.
    maven) command -v mvn >/dev/null || filtered+=("$p") ;;
    default-jdk-headless) command -v javac >/dev/null || filtered+=("$p") ;;
    postgresql) command -v pg_ctl >/dev/null && [ -d /usr/lib/postgresql ] || filtered+=("$p") ;;
    *) filtered+=("$p") ;;
  esac
done

if [ ${#filtered[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing Debian packages: ${filtered[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${filtered[@]}"
fi
