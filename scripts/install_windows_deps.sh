#!/usr/bin/env bash
# What the Windows leg needs beyond scripts/install_deps.sh: Debian's source packages (a deb-src
# entry for the installed release, added when there is none), dpkg-dev to unpack them,
# debian-keyring to check their signatures, and tcl for SQLite's amalgamation; then SQLite made
# for the cross build (scripts/windows_sqlite.sh, once per machine).
set -euo pipefail
run=""
[ "$(id -u)" -ne 0 ] && run="sudo"
packages=(dpkg-dev debian-keyring tcl)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
update=false
if ! grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  $run tee /etc/apt/sources.list.d/vx3wt-deb-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  update=true
fi
[ ${#missing[@]} -gt 0 ] && update=true
if $update; then
  $run apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $run apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
"$(dirname "$0")/windows_sqlite.sh" >/dev/null
