#!/bin/sh
# Installs the missing Debian packages of the groups in scripts/packages.txt that a command
# needs (as root), or says exactly which to install (otherwise). Called by demo.sh, test.sh,
# web.sh and CI's steps; by hand: setup.sh [--window] [--media] [--tests] [--web] [--browser]
# [--extras] [--all] [--list]. Without a group, and with --window, --media or --tests, the build
# group too; --tests means the window and media groups as well. --list prints the packages
# instead of installing them.
set -e
here=$(cd "$(dirname "$0")" && pwd)
groups=""
list=""
for arg in "$@"; do
  case "$arg" in
    --window | --media) groups="$groups build ${arg#--}" ;;
    --web | --browser | --extras) groups="$groups ${arg#--}" ;;
    --tests) groups="$groups build window media tests" ;;
    --all) groups="build window media tests web browser extras" ;;
    --list) list=1 ;;
    *)
      echo "setup: unknown option \"$arg\"; the options are --window, --media, --tests, --web, --browser, --extras, --all and --list"
      exit 1
      ;;
  esac
done
[ -n "$groups" ] || groups="build"
# The lines of the groups asked for: "package [command]".
wanted=$(awk -v groups=" $groups " '
  /^[[:space:]]*(#|$)/ { next }
  /^\[/ { name = $0; gsub(/[][[:space:]]/, "", name); on = index(groups, " " name " ") > 0; next }
  on { print $1, ($2 == "" ? "-" : $2) }' "$here/packages.txt")
missing=""
while read -r package command; do
  [ -n "$package" ] || continue
  case " $missing " in *" $package "*) continue ;; esac
  if [ -n "$list" ]; then
    missing="$missing $package"
    continue
  fi
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" && continue
  [ "$command" != "-" ] && command -v "$command" >/dev/null 2>&1 && continue
  missing="$missing $package"
done <<LIST
$wanted
LIST
if [ -n "$list" ]; then
  echo "${missing# }"
  exit 0
fi
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
  echo "Missing Debian packages. Install them with:"
  echo "  sudo apt-get install --no-install-recommends$missing"
  exit 1
fi
