#!/usr/bin/env bash
# Makes the installers that the end-to-end tests run, with the native mksetup, the way a
# publisher would: a payload folder, a settings file, one `mksetup build`.
#
#   make-test-installers.sh MKSETUP STUB HELLO_EXE EXAMPLE_DIR OUT_DIR
#
# MKSETUP is built with the native preset when it is missing (scripts/test builds native
# first, so this only happens when the win64 tests are run on their own). Every payload
# file gets a fixed modification time, so that the tests can compare the installed times.
. "$(dirname "$0")/../../scripts/lib.sh"
abs() { realpath -m "$1"; }
mksetup=$(abs "$1") stub=$(abs "$2") hello=$(abs "$3") example=$(abs "$4") out=$(abs "$5")
root=$SETUP_ROOT

build_missing "$mksetup" mksetup
for f in "$stub" "$hello"; do
  [ -f "$f" ] || die "$f is missing"
done

rm -rf "$out"
mkdir -p "$out"
cd "$out"

# stage DIR FILE...: FILE is "relative/path=source" or "relative/path:text".
stage() {
  local dir=$1 item path
  shift
  for item in "$@"; do
    if [[ $item == *=* ]]; then
      path=${item%%=*}
      mkdir -p "$dir/$(dirname "$path")"
      cp "${item#*=}" "$dir/$path"
    else
      path=${item%%:*}
      mkdir -p "$dir/$(dirname "$path")"
      printf '%s' "${item#*:}" >"$dir/$path"
    fi
  done
  # Whole seconds: the archive keeps its times to the second.
  find "$dir" -type f -exec touch -d '2021-03-04 05:06:08 UTC' {} +
}

build() {  # build NAME: settings NAME.toml -> e2e-NAME-setup.exe
  "$mksetup" build "$1.toml" -o "e2e-$1-setup.exe" --stub "$stub" >/dev/null
}

# The example as the demo packs it: its own settings, texts and pictures.
stage payload-hello "Hello/Hello.exe=$hello"
"$mksetup" build "$example/setup.toml" --payload payload-hello -o e2e-hello-setup.exe \
  --stub "$stub" >/dev/null

# No texts and no pictures: the pages show their defaults.
stage payload-defaults "E2eDefaults/E2eDefaults.exe=$hello"
cat >defaults.toml <<'EOF'
software_name = "E2eDefaults"
payload = "payload-defaults"
EOF
build defaults

# One byte of the payload changed after the build: the installer must refuse it.
cp e2e-hello-setup.exe e2e-damaged-setup.exe
stub_size=$(stat -c %s "$stub")
offset=$((stub_size + 8 + 1000))
byte=$(od -An -tu1 -j "$offset" -N1 e2e-damaged-setup.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of=e2e-damaged-setup.exe bs=1 seek="$offset" conv=notrunc status=none

# Full installations, one for each form of the desktop shortcut.
head -c 65536 /dev/urandom >random.bin
stage payload-plain "E2ePlain/E2ePlain.exe=$hello" "E2ePlain/readme.txt:plain install
" "E2ePlain/data/数据.bin=random.bin" "E2ePlain/data/empty.txt:"
cat >plain.toml <<'EOF'
software_name = "E2ePlain"
payload = "payload-plain"
run_after_install = "E2ePlain\\E2ePlain.exe"
error_page = "https://example.com/e2e/plain"
EOF
build plain

stage payload-named "E2eNamed/E2eNamed.exe=$hello"
cat >named.toml <<'EOF'
software_name = "E2eNamed"
payload = "payload-named"
run_after_install = "E2eNamed\\E2eNamed.exe --installed two"
processes_to_end = ["E2eIdle.exe", "othercase.exe", " Spaced.exe", "e2e-named-setup.exe"]
error_page = "https://example.com/e2e/named"
[desktop_shortcut]
name = "命名的快捷方式"
EOF
build named

stage payload-three "My App/My Hello.exe=$hello" "My App/notes.txt:three items
"
cat >three.toml <<'EOF'
software_name = "E2eThree"
payload = "payload-three"
run_after_install = "My App\\My Hello.exe --flag \"quoted arg\""
error_page = "https://example.com/e2e/three"
[desktop_shortcut]
target = "My App\\My Hello.exe"
name = "E2e Three"
description = "三项：目标、名称、描述"
EOF
build three

# Names in Chinese in nested folders (a second byte of 0xE0 and above before a "\" in code
# page 932), and a name code page 936 lacks (Korean): the runs under other system code pages
# and display scales install this one. Per-user, so its link goes on the user's own desktop,
# the one a user moves to a folder of any name.
stage payload-world "程序/你好.exe=$hello" "说明/readme.txt:说明" "字体/字体/宋体.txt:字体" \
  "皮肤/默认/皮肤.ini:皮肤" "帮助/帮助.txt:帮助" "한국어/설명서.txt:Korean"
cat >world.toml <<'EOF'
software_name = "世界软件"
payload = "payload-world"
install_scope = "user"
run_after_install = "程序\\你好.exe --installed"
[desktop_shortcut]
target = "程序\\你好.exe"
name = "你好 世界"
description = "世界软件 - 桌面快捷图标"
EOF
build world

# Installed for the user running it: proposed into the user's own programs folder, linked
# on the user's own desktop.
stage payload-user "E2eUser/E2eUser.exe=$hello"
cat >user.toml <<'EOF'
software_name = "E2eUser"
payload = "payload-user"
install_scope = "user"
run_after_install = "E2eUser\\E2eUser.exe"
error_page = "https://example.com/e2e/user"
EOF
build user

# The builder writes at most three items; the test adds the fourth to this one's fields.
stage payload-four "Four/Four.exe=$hello"
cat >four.toml <<'EOF'
software_name = "E2eFour"
payload = "payload-four"
run_after_install = "Four\\Four.exe"
error_page = "https://example.com/e2e/four"
[desktop_shortcut]
target = "Four\\Four.exe"
name = "E2e Four"
description = "四项中的第三项"
EOF
build four

# Runs that fail or are cancelled.
stage payload-fail "E2eFail/a.txt:first
" "E2eFail/b.txt:second
" "E2eFail/c.txt:third
"
cat >fail.toml <<'EOF'
software_name = "E2eFail"
payload = "payload-fail"
run_after_install = "E2eFail\\a.txt"
error_page = "https://example.com/e2e/fail"
EOF
build fail

# With an uninstall entry and an uninstaller; a damaged copy for the unattended refusal.
stage payload-uninst "E2eUninst/E2eUninst.exe=$hello" "E2eUninst/readme.txt:read me
" "E2eUninst/数据/数据.bin=random.bin" "E2eUninst/数据/深/深.txt:deep
"
cat >uninst.toml <<'EOF'
software_name = "E2eUninst"
payload = "payload-uninst"
processes_to_end = ["E2eUninst.exe"]
[desktop_shortcut]
target = "E2eUninst\\E2eUninst.exe"
name = "卸载测试"
[uninstall]
enabled = true
display_name = "卸载 测试"
publisher = "测试公司"
version = "3.1.4"
[start_menu]
enabled = true
folder = "卸载 测试 工具"
EOF
build uninst
cp e2e-uninst-setup.exe e2e-uninst-damaged-setup.exe
byte=$(od -An -tu1 -j "$offset" -N1 e2e-uninst-damaged-setup.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of=e2e-uninst-damaged-setup.exe bs=1 seek="$offset" conv=notrunc status=none

# Signed as a publisher signs, with a certificate made here: the installer and the
# uninstaller it places. The test checks the placed uninstaller against this certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=e2e-test-publisher \
  -addext extendedKeyUsage=codeSigning -keyout signing-key.pem -out signing-cert.pem \
  >/dev/null 2>&1
stage payload-signed "E2eSigned/E2eSigned.exe=$hello" "E2eSigned/数据/readme.txt:signed
"
cat >signed.toml <<'EOF'
software_name = "E2eSigned"
payload = "payload-signed"
[uninstall]
enabled = true
publisher = "测试公司"
EOF
"$mksetup" build signed.toml -o e2e-signed-setup.exe --stub "$stub" --sign \
  --sign-cert signing-cert.pem --sign-key signing-key.pem >/dev/null

# Bytes that deflate can't shrink, the same on every run: zeros through AES in counter mode,
# the key chosen by the first argument.
noise() {  # noise SEED SIZE >FILE
  local key
  key=$(printf '%s' "$1" | md5sum | cut -c1-32)
  head -c "$2" /dev/zero | openssl enc -aes-128-ctr -nosalt -K "$key" -iv "$key"
}

# Two versions of one software for the upgrades that fail and are taken back: every file
# differs between them. "m.txt" is the one the test holds open; it lies between files that
# are put in place before it and one that comes after.
noise up-1 65536 >up1.bin
noise up-2 70000 >up2.bin
for v in 1 2; do
  stage "payload-up$v" "Up/a.txt:a version $v
" "Up/b.bin=up$v.bin" "Up/m.txt:m version $v
" "Up/z.txt:z version $v
"
  cat >"up$v.toml" <<EOF
software_name = "Up"
payload = "payload-up$v"
EOF
  build "up$v"
done

# Two versions with one large member, so that a run can be stopped while it writes it; with
# an uninstaller, which finishes such a run too.
for v in 1 2; do
  noise "big-$v" $((64 << 20)) >"big$v.bin"
  stage "payload-big$v" "E2eBig/a.txt:a version $v
" "E2eBig/big.bin=big$v.bin" "E2eBig/z.txt:z version $v
"
  rm "big$v.bin"
  cat >"big$v.toml" <<EOF
software_name = "E2eBig"
payload = "payload-big$v"
[uninstall]
enabled = true
display_name = "E2eBig"
version = "$v.0"
EOF
  build "big$v"
done

echo "make-test-installers: $(ls e2e-*-setup.exe | wc -l) installers in $out"
