#!/usr/bin/env bash
# Runs the gallery in the dark look the README describes: the qt6ct platform theme with its
# "darker" colour scheme, in a home of its own so that the user's own qt6ct settings play no
# part. The gallery draws in the palette qt6ct hands it and fails when that palette is not dark.
# Usage: under_qt6ct.sh <gallery> <output dir> [entry...]
# Exit status: the gallery's; 77 (skipped) when qt6ct is not installed.
set -euo pipefail

gallery=$1
output=$2
shift 2
scheme=/usr/share/qt6ct/colors/darker.conf
if [ ! -f "$scheme" ]; then
  echo "SKIP: qt6ct is not installed (scripts/setup.sh installs it)"
  exit 77
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/qt6ct"
cat >"$home/.config/qt6ct/qt6ct.conf" <<CONF
[Appearance]
color_scheme_path=$scheme
custom_palette=true
style=Fusion
CONF

HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORMTHEME=qt6ct \
  "$gallery" --output "$output" --platform-appearance dark "$@"
