#!/bin/sh
# Runs the BlueZ radio's tests against a fake BlueZ (fake_bluez.py, python3-dbus
# and python3-gi) on a private bus given to the radio as its system bus, so
# no real adapter or system bus is ever touched.
# Usage: bluez_fake_test.sh PLATFORM_BLUETOOTH_TESTS_BINARY
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1 || ! /usr/bin/python3 -c "import dbus, gi" 2>/dev/null; then
  echo "SKIP: the BlueZ radio test needs dbus-run-session, python3-dbus and python3-gi (scripts/setup installs them)"
  exit 77
fi
binary=$1
here=$(dirname "$0")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
dbus-run-session -- sh -c '
  fake_log=$3
  /usr/bin/python3 "$1/fake_bluez.py" > "$fake_log" 2>&1 &
  fake=$!
  i=0
  until grep -q ready "$fake_log" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 100 ] && { cat "$fake_log"; exit 1; }
    sleep 0.1
  done
  DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS PAVO_FAKE_BLUEZ=1 "$2" --gtest_filter="BluezRadio.*"
  status=$?
  kill $fake
  cat "$fake_log"
  exit $status
' sh "$here" "$binary" "$log"
