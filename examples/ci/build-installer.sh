#!/bin/sh
# Builds, signs and checks an installer in a CI job:
#   build-installer.sh SETTINGS OUTPUT
# The signing identity comes from the job's secrets, never from the repository:
#   SIGNING_PKCS12_BASE64  the certificate and key, a PKCS #12 file (.p12, .pfx) in base64
#   SIGNING_PASSWORD       its password, read by mksetup from the environment
#   SIGNING_TIMESTAMP_URL  a time-stamping server (optional)
set -eu
settings=$1 output=$2

# The identity lives in a private temporary folder for the length of the job step only.
secrets=$(mktemp -d)
trap 'rm -rf "$secrets"' EXIT
(umask 077 && printf '%s' "$SIGNING_PKCS12_BASE64" | base64 -d >"$secrets/identity.p12")

mkdir -p "$(dirname "$output")"
mksetup build "$settings" -o "$output" \
    --sign --sign-pkcs12 "$secrets/identity.p12" --sign-password-env SIGNING_PASSWORD \
    ${SIGNING_TIMESTAMP_URL:+--sign-timestamp "$SIGNING_TIMESTAMP_URL"}

# Verified as the installer will verify itself; the job fails unless it is intact and signed.
mksetup inspect "$output" | tee "$secrets/inspect.txt"
grep -q '^integrity: ok' "$secrets/inspect.txt"
grep -q '^signature: present' "$secrets/inspect.txt"
