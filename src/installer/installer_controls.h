// Names by which the installer reaches the controls of its window and under which it
// registers its handlers; they must match resources/installer_window.txt.
#pragma once

namespace setup::controls {

inline constexpr const char* kHyperlinkBox = "超级链接框1";
inline constexpr const char* kZipComponent = "ZIP压缩";
inline constexpr const char* kFolderPanel = "图片框选择目录";
inline constexpr const char* kProgressBar = "进度条1";
inline constexpr const char* kBrowseButton = "按钮浏览";
inline constexpr const char* kPathBox = "编辑框路径";
inline constexpr const char* kCoverCanvas = "画板版权图片";
inline constexpr const char* kRejectButton = "按钮拒绝";
inline constexpr const char* kAcceptButton = "按钮接受";
inline constexpr const char* kDisplayBox = "编辑框显示内容";

}  // namespace setup::controls

namespace setup::handlers {

inline constexpr const char* kInitialiseInstaller = "InitialiseInstaller";
inline constexpr const char* kHandleAcceptInstall = "HandleAcceptInstall";
inline constexpr const char* kHandleRejectCancel = "HandleRejectCancel";
inline constexpr const char* kHandleBrowse = "HandleBrowse";
inline constexpr const char* kHandleCoverRelease = "HandleCoverRelease";
inline constexpr const char* kHandleExtractProgress = "HandleExtractProgress";

}  // namespace setup::handlers
