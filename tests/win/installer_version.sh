#!/usr/bin/env bash
# The version information of an installer built from this build's stub, as Windows reads it
# (GetFileVersionInfoW under Wine): the names from the settings, Chinese and an emoji among
# them; the stub itself keeps its neutral ones.
#
#   installer_version.sh MKSETUP STUB PROBE WORK_DIR
#
# MKSETUP is the native builder; built with the native preset when it is missing.
. "$(dirname "$0")/../../scripts/lib.sh"
abs() { realpath -m "$1"; }
mksetup=$(abs "$1") stub=$(abs "$2") probe=$(abs "$3") work=$(abs "$4")
root=$SETUP_ROOT

build_missing "$mksetup" mksetup

rm -rf "$work"
mkdir -p "$work/payload/Hello"
cd "$work"
echo "hello" >payload/Hello/readme.txt
cat >settings.toml <<'TOML'
software_name = "Hello"
payload = "payload"
description = "示例软件 安装程序 🙂"
copyright = "© 2026 示例"
[uninstall]
enabled = true
display_name = "示例软件"
publisher = "北京示例科技有限公司"
version = "2.5.1-beta"
TOML
"$mksetup" build settings.toml --stub "$stub" -o Hello-setup.exe

probe() { WINEDEBUG=-all "$root/scripts/wine-run" "$probe" "$1" | tr -d '\r'; }
cat >expected.txt <<'TEXT'
file version=2.5.1.0
product version=2.5.1.0
translation=080404b0
ProductName=示例软件
FileDescription=示例软件 安装程序 🙂
CompanyName=北京示例科技有限公司
ProductVersion=2.5.1-beta
FileVersion=2.5.1-beta
LegalCopyright=© 2026 示例
OriginalFilename=Hello-setup.exe
TEXT
probe Hello-setup.exe >installer.txt
diff -u expected.txt installer.txt || die "the installer's version information differs"

probe "$stub" >stub.txt
grep -qx 'ProductName=setupkit' stub.txt || die "the stub's own product name changed: $(cat stub.txt)"
grep -qx 'FileDescription=Self-extracting installer' stub.txt || die "the stub's description changed"
echo "installer_version: Windows reads the settings' names from the installer"
