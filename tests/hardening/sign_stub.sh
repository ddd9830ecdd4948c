#!/usr/bin/env bash
# The real stub of this build, signed by `mksetup build --sign`: osslsigncode verifies the
# installer against the test's own certificate, and `mksetup inspect` finds the package
# intact and the signature after it.
#
#   sign_stub.sh MKSETUP STUB WORK_DIR
#
# MKSETUP is the native builder; built with the native preset when it is missing.
. "$(dirname "$0")/../../scripts/lib.sh"
abs() { realpath -m "$1"; }
mksetup=$(abs "$1") stub=$(abs "$2") work=$(abs "$3")
root=$SETUP_ROOT

build_missing "$mksetup" mksetup

rm -rf "$work"
mkdir -p "$work/payload/Signed"
cd "$work"
echo "installed from a signed installer" >payload/Signed/readme.txt
printf 'software_name = "Signed"\npayload = "payload"\n' >settings.toml
printf 'stub test password\n' >password.txt
openssl req -x509 -newkey rsa:2048 -days 2 -subj /CN=mksetup-stub-test \
  -addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem \
  -passout file:password.txt 2>/dev/null

"$mksetup" build settings.toml --stub "$stub" -o Signed-setup.exe \
  --sign --sign-cert cert.pem --sign-key key.pem --sign-password-file password.txt
osslsigncode verify -CAfile cert.pem -in Signed-setup.exe
"$mksetup" inspect Signed-setup.exe | tee inspect.txt
grep -q '^signature: present, Authenticode' inspect.txt
grep -q '^integrity: ok' inspect.txt
echo "sign_stub: signed, verified and read back"
