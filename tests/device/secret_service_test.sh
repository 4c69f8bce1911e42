#!/bin/sh
# Runs the keychain tests against a keyring of their own: a private session
# bus, a gnome-keyring daemon unlocked with a throw-away password (a
# non-empty one on stdin; an empty one would ask a prompter), and fresh
# home, data and runtime folders, so no person's keyring is ever touched.
# Usage: secret_service_test.sh DEVICE_TESTS_BINARY
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "SKIP: the Secret Service keychain test needs dbus-run-session and gnome-keyring-daemon (scripts/setup installs them)"
  exit 77
fi
binary=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/runtime"
chmod 700 "$root/runtime"
# A bus with no keyring on it first: nothing answers and nothing starts one.
HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" PAVO_PRIVATE_BUS_WITHOUT_KEYRING=1 \
  dbus-run-session -- "$binary" --gtest_filter="KeychainNoKeyring.*"
HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" PAVO_PRIVATE_KEYRING=1 \
  dbus-run-session -- sh -c '
    printf %s throwaway-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$0" --gtest_filter="KeychainSecretService.*:KeychainScripts.*" || exit 1
    # Locks the keyring, so it runs last.
    exec "$0" --gtest_filter="KeychainSecretServiceLocked.*"
  ' "$binary"
