#!/usr/bin/env bash
# Installs the Debian packages that are missing, through sudo when not root.
#
#   scripts/install-deps.sh          everything the build, the tests and the
#                                    tools need (both package lists), the
#                                    tests' decimal-comma locale and the browser
#                                    tests' npm packages
#   scripts/install-deps.sh --build  only what building the bundle and
#                                    velto-host and playing need
#                                    (debian-packages-build.txt); nothing else
#                                    on the machine is changed
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}" in
  --build) lists=("$here/debian-packages-build.txt"); everything=0 ;;
  "") lists=("$here/debian-packages-build.txt" "$here/debian-packages.txt"); everything=1 ;;
  *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac
mapfile -t wanted < <(cat "${lists[@]}" | grep -v -E '^\s*(#|$)')

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ "$everything" -eq 1 ] || exit 0

# A locale with a decimal comma, so the tests can prove that numbers are read
# and written with '.' whatever locale the host sets.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
  fi
fi

# The browser tests' npm packages (playwright-core, pinned in
# tests/ui/package-lock.json) into tests/ui/node_modules; never a browser.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  (cd "$here/../tests/ui" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
fi
