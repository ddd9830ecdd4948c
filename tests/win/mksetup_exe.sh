#!/usr/bin/env bash
# mksetup.exe under Wine against the native mksetup, on the example with Chinese names in
# its folder, its settings' folder and its payload (and one name code page 936 lacks):
# the installer it builds with SOURCE_DATE_EPOCH set is byte for byte the native one's;
# inspect shows the fields; extract and install write the payload's tree, under a target
# folder with a Chinese name, and refuse a link planted below it; a missing Chinese path is
# named in the error.
#
#   mksetup_exe.sh NATIVE_MKSETUP MKSETUP_EXE STUB WORK_DIR
. "$(dirname "$0")/../../scripts/lib.sh"
abs() { realpath -m "$1"; }
native=$(abs "$1") exe=$(abs "$2") stub=$(abs "$3") work=$(abs "$4")
root=$SETUP_ROOT
wine_run() { WINEDEBUG=-all "$root/scripts/wine-run" "$exe" "$@"; }

build_missing "$native" mksetup

rm -rf "$work"
mkdir -p "$work"
cd "$work"
example="示例 设置"
cp -r "$root/examples/hello" "$example"
rm -rf "$example/program" "$example/make-images.py"
mkdir -p "$example/payload/Hello" "$example/payload/说明/子目录"
printf 'MZ stands in for Hello.exe\n' >"$example/payload/Hello/Hello.exe"
printf '你好，世界\r\n' >"$example/payload/说明/你好.txt"
printf 'deeper\n' >"$example/payload/说明/子目录/深.txt"
printf 'no code page 936 form\n' >"$example/payload/说明/안녕.txt"
head -c 300000 /dev/urandom >"$example/payload/说明/random.bin"

export SOURCE_DATE_EPOCH=1700000000
# The same output name for every build: the installer's version resource carries it.
mkdir -p linux windows "默认 stub"
"$native" build "$example/setup.toml" --stub "$stub" -o linux/Hello-setup.exe
wine_run build "$example/setup.toml" --stub "$stub" -o windows/Hello-setup.exe | tee build.txt
grep -q 'wrote windows/Hello-setup.exe' build.txt || die "build printed no result line"
cp linux/Hello-setup.exe linux.exe
cp windows/Hello-setup.exe windows.exe
cmp linux.exe windows.exe || die "the installer built on Windows differs from the Linux one"
# Without --stub: setup-stub.exe beside mksetup.exe, here a copy in a folder with a Chinese
# name.
mkdir -p "工具 目录"
cp "$exe" "工具 目录/mksetup.exe"
cp "$stub" "工具 目录/setup-stub.exe"
WINEDEBUG=-all "$root/scripts/wine-run" "工具 目录/mksetup.exe" build "$example/setup.toml" \
  -o "默认 stub/Hello-setup.exe" >/dev/null
cmp linux.exe "默认 stub/Hello-setup.exe" || die "the stub beside mksetup.exe was not taken"

wine_run inspect windows.exe | tr -d '\r' >inspect.txt
cat inspect.txt
grep -q '^integrity: ok' inspect.txt || die "inspect did not accept the installer"
grep -q 'SoftwareName *"Hello"' inspect.txt || die "inspect shows no SoftwareName"
grep -q 'LicenseTitle *"你好 示例软件 许可协议"' inspect.txt ||
  die "inspect does not show the Chinese licence title as UTF-8"
cmp <("$native" inspect linux.exe | sed 's/^installer: .*//') \
    <(sed 's/^installer: .*//' inspect.txt) || die "inspect differs from the native one's"

target="解压 目录"
wine_run extract windows.exe "$target/里面" | tr -d '\r' | tee extract.txt
grep -q '^result: 1' extract.txt || die "extract did not succeed"
diff -r "$example/payload" "$target/里面" || die "the extracted tree differs from the payload"

wine_run install windows.exe "安装 目录" | tr -d '\r' | tee install.txt
grep -q '^result: *installed' install.txt || die "install did not succeed"
[ -f "安装 目录/Hello/uninstall.exe" ] || die "install placed no uninstaller"
[ -f "安装 目录/Hello/uninstall.dat" ] || die "install placed no uninstall record"
diff -r -x uninstall.exe -x uninstall.dat "$example/payload" "安装 目录" ||
  die "the installed tree differs from the payload"

# A link planted below the target (Wine shows it as a reparse point) is refused, and
# nothing is written where it leads.
mkdir -p "链接 目标" "外面"
ln -s "../外面" "链接 目标/说明"
status=0
wine_run extract windows.exe "链接 目标" 2>planted.txt >/dev/null || status=$?
[ "$status" = 1 ] || die "extract through a planted link ended with $status, not 1"
grep -q 'symbolic link' planted.txt || die "the refusal names no link: $(cat planted.txt)"
[ -z "$(ls -A "外面")" ] || die "extract wrote through the planted link: $(ls -A "外面")"

status=0
wine_run inspect "不存在.exe" 2>missing.txt || status=$?
[ "$status" = 1 ] || die "inspect of a missing file ended with $status, not 1"
grep -q '不存在.exe' missing.txt || die "the error does not name the missing file: $(cat missing.txt)"
echo "mksetup_exe: built byte-identical, inspected, extracted and installed under Wine"
