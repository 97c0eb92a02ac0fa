#!/bin/sh
# Runs a command against a throwaway Secret Service: a private session bus
# with gnome-keyring's secrets component, its login keyring made and unlocked
# with a throwaway password, in temporary HOME and XDG_RUNTIME_DIR folders so
# that no person's own keyring is touched. Without the tools the command runs
# as it is and its Secret Service tests skip with a message.
set -eu

if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "secret_service_session: dbus-run-session or gnome-keyring-daemon missing" >&2
  exec "$@"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 700 "$scratch/home" "$scratch/run"
HOME="$scratch/home"
XDG_RUNTIME_DIR="$scratch/run"
XDG_DATA_HOME="$scratch/home/.local/share"
XDG_CONFIG_HOME="$scratch/home/.config"
export HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME
unset DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- sh -c '
  # Without --unlock every store fails at once: there is no prompt here.
  if printf "%s" "throwaway-test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    PLINKORA_SECRET_SERVICE_TEST=1 exec "$@"
  fi
  echo "secret_service_session: gnome-keyring-daemon did not start" >&2
  exec "$@"
' secret_service_session "$@"
