#!/bin/sh
# Inside secret_service_session.sh: locks the throwaway keyring through the
# Secret Service's own Lock call (locking asks no one), then runs the test
# program with PLINKORA_LOCKED_KEYRING_TEST set. Without a throwaway keyring
# the program runs as it is and its locked-keyring tests skip.
set -eu
if [ -n "${PLINKORA_SECRET_SERVICE_TEST:-}" ]; then
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null
  PLINKORA_LOCKED_KEYRING_TEST=1
  export PLINKORA_LOCKED_KEYRING_TEST
fi
exec "$@"
