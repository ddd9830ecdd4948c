// Every text the installer shows its user, in one list: the window's captions, the message
// boxes, the statuses of a run and what stands in for a package field left empty. Each is
// shown exactly as written here (code page 936 once compiled), and tests compare them byte
// for byte.
//
// The window's own captions are put into the window description by CMake, which reads them
// from this file where resources/installer_window.txt names them (text @kCaptionBrowse@).
// So that it finds them, each of those stays a one-line definition of a char array from one
// literal, like the ones below.
#pragma once

namespace setup {

// The window: labels and buttons of the install page's folder panel, the two buttons under
// the page, and the prompt of the folder browser that the browse button opens.
inline constexpr char kCaptionProgress[] = "安装进度";        // label over the progress bar
inline constexpr char kCaptionTargetFolder[] = "目标文件夹";  // label over the path box
inline constexpr char kCaptionBrowse[] = "浏 览";             // button beside the path box
inline constexpr char kCaptionReject[] = "拒 绝";             // right button on the licence page
inline constexpr char kCaptionAccept[] = "接 受";             // left button on the licence page
inline constexpr char kCaptionInstall[] = "安 装";            // left button on the install page
inline constexpr char kCaptionCancel[] = "取 消";             // right button on the install page
inline constexpr char kBrowsePrompt[] = "请选择要安装到目录文件夹";  // folder browser's prompt

// A damaged package: the message box shown instead of the window. Its text is the program's
// file name, then (for a failed check) a line with the check's code, then one of the tails.
inline constexpr char kRefusalTitle[] = "安装程序已经损坏";  // the box's title
// After the code of a failed check.
inline constexpr char kDamagedMessageTail[] = "\r\n安装程序不完整！无法安装，请重新下载！";
// After the file name alone, when the install data is missing.
inline constexpr char kIncompleteMessageTail[] = "\r\n\r\n安装程序已经损坏！无法安装，请重新下载！";

// The installer's own file fails a read (the network share it lies on went away, the
// drive it lies on was pulled out): not a damaged package. At start-up a message box with
// this title, whose text is the program's file name, then kImageUnreadable followed by the
// system's words, then kImageUnreadableHint; during a run the status kImageUnreadable
// followed by the system's words, and the run is taken back.
inline constexpr char kUnreadableTitle[] = "无法读取安装程序";
inline constexpr char kImageUnreadable[] = "安装程序文件已无法读取：";
inline constexpr char kImageUnreadableHint[] =
    "请确认安装程序所在的网络位置或移动磁盘仍然可用，然后重新运行安装程序。";

// What the licence page (title, text) and the install page (title, text) show when the
// package leaves the field empty.
inline constexpr char kDefaultLicenseTitle[] = "许可协议";
inline constexpr char kDefaultLicenseText[] = "软件使用许可协议：无";
inline constexpr char kDefaultInstallTitle[] = "安装";
inline constexpr char kDefaultInstallText[] = "欢迎软件安装使用本软件";

// Statuses: the lines the display box gains during a run, in the order they may come.
inline constexpr char kStatusPreparing[] = "正在准备安装。。。";    // the run starts
inline constexpr char kStatusWriteFailed[] = "正在提取文件失败！";  // no folder to write in
inline constexpr char kStatusExtracting[] = "正在提取文件。。。";   // the folder is there
inline constexpr char kStatusUnpacking[] = "正在解压文件。。。";    // members being written
inline constexpr char kStatusUnpacked[] = "正在解压完毕！";         // every member written
// Followed by the extraction's result code.
inline constexpr char kStatusUnpackFailed[] = "正在解压文件失败！错误代码：";
inline constexpr char kStatusCreatingShortcut[] = "正在创建桌面快捷方式图标！";  // after the run
inline constexpr char kStatusInstalled[] = "安装成功！正在打开软件主程序！";     // before the start

// A failed run: after its status, the file another program held (when that was the
// cause), then the three hints, the second followed by the package's error page address.
inline constexpr char kStatusFileHeld[] = "文件被其他程序占用：";  // followed by the file
// A failed run is taken back before it is reported; this line says it was.
inline constexpr char kStatusRestored[] = "所有改动均已撤销，电脑上的文件已恢复到安装前的状态。";
// When some files could not be put back: this line, then one line per file, with where its
// earlier version is kept after kStatusBackupAt.
inline constexpr char kStatusNotRestoredHead[] = "以下文件无法恢复到安装前的状态，请手动处理：";
inline constexpr char kStatusBackupAt[] = "  原来的版本保存在：";
// Followed by the path of the log that says why the run failed.
inline constexpr char kStatusLogAt[] = "详细原因已写入：";
// Before the cause in plain words, in the log and on standard error.
inline constexpr char kStatusCause[] = "原因：";
// The payload does not fit: head, the megabytes needed, middle, the megabytes free, tail.
inline constexpr char kStatusNoSpaceHead[] = "磁盘空间不足！需要 ";
inline constexpr char kStatusNoSpaceMiddle[] = " MB，目标磁盘只有 ";
inline constexpr char kStatusNoSpaceTail[] = " MB 可用。没有写入任何文件。";
// An earlier run of this software into this folder was cut off (the process ended, the
// machine stopped) and has now been taken back; or it had succeeded and only its backups
// were left, now removed; or its leftovers could not be put back, and nothing is written.
inline constexpr char kStatusRecovered[] = "上次安装没有完成，已将其改动撤销，恢复到了安装前的状态。";
inline constexpr char kStatusRecoveredDone[] = "已清理上次安装留下的临时文件。";
inline constexpr char kStatusRecoveryFailed[] = "上次安装没有完成，它留下的文件无法恢复！";
// The log's first line when the window was closed or the run cancelled half-way.
inline constexpr char kStatusAbandoned[] = "安装在完成之前被取消。";
inline constexpr char kHintNoRights[] = "可能没有相应系统权限！";
inline constexpr char kHintRunAsAdministrator[] = "请尝试 [以管理员身份运行] 安装：";
inline constexpr char kHintCancel[] = "点击 [取消] 退出本次安装。";

// After the software's name, the desktop link's description when the package gives none.
inline constexpr char kShortcutDescriptionTail[] = " - 桌面快捷图标";

// The message box when the user declines the consent prompt for administrator rights.
inline constexpr char kRightsDeclinedTitle[] = "需要管理员权限";
inline constexpr char kRightsDeclinedText[] =
    "安装到这个文件夹需要管理员权限，但授权没有得到允许。\r\n\r\n"
    "没有写入任何文件。请再次点击 [安 装] 并在系统提示中选择 [是]，"
    "或者选择一个不需要管理员权限的文件夹。";

// A per-user installation never asks for administrator rights (the rights would be another
// account's, and so would its profile): a folder that needs them is refused, nothing is written
// and the install page stays.
inline constexpr char kUserFolderNeedsRightsTitle[] = "请选择其他文件夹";
inline constexpr char kUserFolderNeedsRightsText[] =
    "本软件只为当前用户安装，不会请求管理员权限；所选的文件夹只有管理员才能写入。\r\n\r\n"
    "没有写入任何文件。请选择一个您自己可以写入的文件夹，例如默认建议的文件夹。";
// A per-machine installation without the rights for the public desktop (declined, or none to
// be had) while its folder and entry need none: Yes goes on with the link on the user's own
// desktop, No keeps the install page.
inline constexpr char kOwnDesktopTitle[] = "无法获得管理员权限";
inline constexpr char kOwnDesktopQuestion[] =
    "没有管理员权限，无法把快捷方式放到所有用户的桌面上。\r\n\r\n"
    "是否继续安装，并把快捷方式放在您自己的桌面上？";
// Status lines about the desktop link; each followed by the link's path.
inline constexpr char kStatusLinkOnOwnDesktop[] = "没有管理员权限，快捷方式已放在您自己的桌面上：";
inline constexpr char kStatusLinkFailed[] = "桌面快捷方式无法创建：";

// After a successful installation with an uninstaller: what could not be done (the
// installation itself stands).
// Followed by the uninstaller's path.
inline constexpr char kStatusUninstallerFailed[] = "卸载程序无法创建：";
// Followed by the link's path: the Start menu link could not be made.
inline constexpr char kStatusStartMenuLinkFailed[] = "无法在开始菜单中创建快捷方式：";
inline constexpr char kStatusUninstallEntryFailed[] = "无法在系统的程序列表中登记本软件。";

// The uninstaller's file name, in the software's own folder.
inline constexpr char kUninstallerName[] = "uninstall.exe";

// The uninstaller's message boxes. Their titles are the software's name followed by the
// tail; the question and the outcomes start with the software's name.
inline constexpr char kUninstallTitleTail[] = " 卸载";
inline constexpr char kUninstallQuestionHead[] = "确实要从此计算机上完全移除 ";
inline constexpr char kUninstallQuestionTail[] = " 及其所有组件吗？";
inline constexpr char kUninstallDoneTail[] = " 已成功地从您的计算机上移除。";
// Followed by one line per file or folder that stays, at most ten, then kUninstallMore.
inline constexpr char kUninstallPartlyTail[] = " 已卸载，但以下项目无法删除，请稍后手动删除：";
inline constexpr char kUninstallMore[] = "……";
// Files a running program holds, and the folders that hold them, go when Windows starts
// next. After the name when nothing else stays; followed by one line per item, at most ten,
// then kUninstallMore.
inline constexpr char kUninstallAtRestartTail[] =
    " 已卸载，但以下项目正在使用中，将在下次重新启动计算机时删除：";
// The same after the list of what stays.
inline constexpr char kUninstallAtRestartHead[] =
    "以下项目正在使用中，将在下次重新启动计算机时删除：";
// Followed by one line per item the record names outside the installation (a file or
// folder not in the software's folder, a link elsewhere or to elsewhere, a program running
// from elsewhere), at most ten, then kUninstallMore.
inline constexpr char kUninstallNotOursHead[] = "以下项目不属于本软件的安装文件夹，卸载程序没有改动它们：";
// The record names a software folder other than the one the uninstaller lies in; followed
// by that folder. Nothing is removed.
inline constexpr char kUninstallElsewhere[] =
    "卸载程序不在它所记录的软件文件夹中，没有删除任何文件。记录的文件夹：";
// The uninstaller's record does not pass its check: nothing is removed.
inline constexpr char kUninstallDamaged[] = "卸载程序已经损坏，无法卸载。请重新安装本软件后再卸载。";
// The uninstaller's own file fails a read: followed by the system's words. Nothing is removed.
inline constexpr char kUninstallUnreadable[] = "卸载程序文件已无法读取，没有删除任何文件。原因：";
// The user declined the consent prompt for administrator rights.
inline constexpr char kUninstallRightsDeclined[] =
    "卸载需要管理员权限，但授权没有得到允许。没有删除任何文件。";

// An unattended installation (/S) whose /D= names no complete folder; written to standard
// error.
inline constexpr char kBadFolderArgument[] =
    "/D= 后面必须是完整的文件夹路径，例如 /D=C:\\Program Files\\软件 ，并且放在命令行的最后。";

}  // namespace setup
