#include "host/win32/confined_files.h"

#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "host/host.h"
#include "host/win32/system_library.h"

// RtlGenRandom, exported by advapi32 under this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace setup {

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The longest path of the "\\?\" form.
constexpr DWORD kLongestPath = 32767;
// The longest path the plain form takes everywhere (CreateDirectoryW's limit).
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

// The native calls behind CreateFileW and FindFirstFileW: only they take a name relative to
// a folder's handle (OBJECT_ATTRIBUTES.RootDirectory). ntdll is in every process from its
// first instruction, so naming it loads nothing from anywhere.
struct NativeCalls {
    using CreateFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    using QueryDirectoryFile = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                                PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                                PUNICODE_STRING, BOOLEAN);
    using SetInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                FILE_INFORMATION_CLASS);
    using StatusToError = ULONG(NTAPI*)(NTSTATUS);

    CreateFile createFile = nullptr;
    QueryDirectoryFile queryDirectoryFile = nullptr;
    SetInformationFile setInformationFile = nullptr;
    StatusToError statusToError = nullptr;

    bool Present() const {
        return createFile != nullptr && queryDirectoryFile != nullptr &&
               setInformationFile != nullptr && statusToError != nullptr;
    }
};

NativeCalls FindNativeCalls() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    NativeCalls found;
    found.createFile = LibraryFunction<NativeCalls::CreateFile>(ntdll, "NtCreateFile");
    found.queryDirectoryFile =
        LibraryFunction<NativeCalls::QueryDirectoryFile>(ntdll, "NtQueryDirectoryFile");
    found.setInformationFile =
        LibraryFunction<NativeCalls::SetInformationFile>(ntdll, "NtSetInformationFile");
    found.statusToError =
        LibraryFunction<NativeCalls::StatusToError>(ntdll, "RtlNtStatusToDosError");
    return found;
}

// Looked up while the program starts, before any second thread (local statics are not
// guarded in this build).
const NativeCalls kNativeCalls = FindNativeCalls();

const NativeCalls& Native() { return kNativeCalls; }

// The Windows error code CreateFileW and the others would have given for the status.
DWORD ErrorOf(NTSTATUS status) { return Native().statusToError(status); }

ConfinedOutcome Failed(DWORD error) { return ConfinedOutcome{error, {}}; }
ConfinedOutcome StoppedAt(const std::wstring& where) {
    return ConfinedOutcome{kErrorStoppedOnSymlink, where};
}

bool SameCaseBlind(const wchar_t* a, const wchar_t* b, size_t length) {
    return ::CompareStringOrdinal(a, static_cast<int>(length), b, static_cast<int>(length), TRUE) ==
           CSTR_EQUAL;
}

// Whether the full path lies strictly below the folder (a drive root keeps its "\\").
bool IsBelow(const std::wstring& full, const std::wstring& folder) {
    const size_t length = folder.size();
    if (folder.back() == L'\\') {
        if (full.size() <= length) return false;
    } else if (full.size() <= length + 1 || full[length] != L'\\') {
        return false;
    }
    return SameCaseBlind(full.data(), folder.data(), length);
}

// A name that opening relative to a folder would take otherwise than the path did: a wildcard
// (the folder's listing below matches it as a pattern), "." or "..".
bool IsPlainName(const std::wstring& name) {
    return name != L"." && name != L".." && name.find_first_of(L"*?<>\"") == std::wstring::npos;
}

struct OpenRequest {
    ACCESS_MASK access;
    ULONG share;
    ULONG disposition;  // FILE_OPEN, FILE_CREATE, FILE_OPEN_IF
    ULONG options;      // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE or neither
    ULONG attributes = 0;
    PSECURITY_DESCRIPTOR security = nullptr;
};

// Opens name relative to the folder's handle (an empty name: the folder once more). The
// name is never resolved through a reparse point at its last part: FILE_OPEN_REPARSE_POINT
// opens the junction or link itself. information: FILE_OPENED, FILE_CREATED ...
NTSTATUS OpenRelative(HANDLE folder, const std::wstring& name, const OpenRequest& request,
                      UniqueKernelHandle& handle, ULONG_PTR* information = nullptr) {
    constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033L);
    if (name.size() > 32767) return kNameInvalid;
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<wchar_t*>(name.c_str());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, folder,
                               request.security);
    IO_STATUS_BLOCK status = {};
    HANDLE opened = nullptr;
    const NTSTATUS result = Native().createFile(
        &opened, request.access | SYNCHRONIZE, &attributes, &status, nullptr, request.attributes,
        request.share, request.disposition,
        request.options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(result)) return result;
    handle.reset(opened);
    if (information != nullptr) *information = status.Information;
    return result;
}

// Whether the folder's listing shows name as a reparse point. Wine opens the target of a
// POSIX symbolic link even when asked for the link itself, and tells it for a link only in
// listings; on Windows the check of the opened handle after it is the one that holds.
bool ListedAsReparsePoint(HANDLE folder, const std::wstring& name) {
    // A folder's handle keeps the name pattern of its first listing: one of its own.
    UniqueKernelHandle listing;
    if (!NT_SUCCESS(OpenRelative(folder, std::wstring(),
                                 {FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE},
                                 listing))) {
        return false;
    }
    UNICODE_STRING pattern;
    pattern.Buffer = const_cast<wchar_t*>(name.c_str());
    pattern.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    pattern.MaximumLength = pattern.Length;
    union {
        FILE_DIRECTORY_INFORMATION entry;
        unsigned char bytes[sizeof(FILE_DIRECTORY_INFORMATION) + 256 * sizeof(wchar_t)];
    } found = {};
    IO_STATUS_BLOCK status = {};
    const NTSTATUS result =
        Native().queryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &status, &found,
                                    sizeof found, FileDirectoryInformation, TRUE, &pattern, TRUE);
    return NT_SUCCESS(result) && (found.entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Refuses an opened file or folder that is a reparse point (it was opened as itself, not
// as what it points to); gives its attributes.
ConfinedOutcome NoReparsePoint(HANDLE handle, const std::wstring& where, DWORD* attributes) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return Failed(::GetLastError());
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return StoppedAt(where);
    if (attributes != nullptr) *attributes = tag.FileAttributes;
    return {};
}

// What CREATE_ALWAYS does to a file that is there, done through the handle once it has been
// looked at: a hidden or system file is refused unless the new attributes keep that, the
// contents go, the attributes become the new ones with the archive mark.
ConfinedOutcome Overwrite(HANDLE file, DWORD found, DWORD attributes) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((found & kKept & ~attributes) != 0) return Failed(ERROR_ACCESS_DENIED);
    FILE_END_OF_FILE_INFO end = {};
    if (!::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) {
        return Failed(::GetLastError());
    }
    FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE;
    if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
        return Failed(::GetLastError());
    }
    return {};
}

// Marks the open file or empty folder for removal when its last handle closes; the name is
// not looked up again.
ConfinedOutcome RemoveThroughHandle(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
        return Failed(::GetLastError());
    }
    return {};
}

// Moves the open file or folder (opened with DELETE) into the folder under name, replacing
// a file of that name only when asked. The native call: SetFileInformationByHandle may take
// the name for a path of the current folder (Wine's does) instead of one relative to
// RootDirectory.
ConfinedOutcome MoveThroughHandle(HANDLE file, HANDLE folder, const std::wstring& name,
                                  bool replace = false) {
    // FILE_RENAME_INFORMATION, laid out as FILE_RENAME_INFO.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
    constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
    IO_STATUS_BLOCK status = {};
    const NTSTATUS result = Native().setInformationFile(
        file, &status, rename, static_cast<ULONG>(buffer.size()), kFileRenameInformation);
    if (!NT_SUCCESS(result)) return Failed(ErrorOf(result));
    return {};
}

// Whether name in the folder is a read-only file. Windows refuses to replace one by a
// rename, as it refuses to remove one; Wine replaces it, so the host asks first and refuses
// alike on both. Asking first can only err towards a refusal.
bool IsReadOnlyFileIn(HANDLE folder, const std::wstring& name) {
    UniqueKernelHandle file;
    if (!NT_SUCCESS(
            OpenRelative(folder, name, {FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0}, file))) {
        return false;
    }
    FILE_BASIC_INFO basic = {};
    return ::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
               FILE_ATTRIBUTE_READONLY;
}

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// A new folder at the volume's root that only administrators and the system may open,
// change or remove: an access list of its own, none inherited from the root (where users
// may create folders). Created, never opened: a name that is taken fails, so nobody can
// have planted it. Its name on success.
std::wstring NewProtectedFolder(HANDLE volumeRoot, UniqueKernelHandle& folder,
                                ConfinedOutcome& outcome) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr)) {
        outcome = Failed(::GetLastError());
        return {};
    }
    const LocalMemory owner(descriptor);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Unpredictable, so another user can't take the name first to make the call fail.
        uint64_t random = 0;
        if (!SystemFunction036(&random, sizeof random)) {
            outcome = Failed(ERROR_GEN_FAILURE);
            return {};
        }
        wchar_t digits[17] = {};
        for (int i = 0; i < 16; ++i) digits[i] = L"0123456789abcdef"[(random >> (4 * i)) & 0xF];
        const std::wstring name = std::wstring(L"setup-removal-") + digits;
        // Write shared, for the move into it; delete not, so it stays where it is.
        const NTSTATUS status = OpenRelative(
            volumeRoot, name,
            {FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | DELETE,
             FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, FILE_DIRECTORY_FILE, 0, descriptor},
            folder);
        if (NT_SUCCESS(status)) return name;
        const DWORD error = ErrorOf(status);
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            outcome = Failed(error);
            return {};
        }
    }
    outcome = Failed(ERROR_ALREADY_EXISTS);
    return {};
}

// The drive the open file is on, as its handle tells it ("C:\\"); empty for a file on a
// network share or a volume without a letter.
std::wstring DriveOf(HANDLE file) {
    std::wstring path(kLongestPath + 1, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length > kLongestPath) return {};
    path.resize(length);
    if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return {};
    return path.substr(0, 3);
}

}  // namespace

std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0 || needed > kLongestPath + 1) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + full.substr(8);
    if (full.rfind(L"\\\\?\\", 0) == 0) return full.substr(4);
    return full;
}

std::wstring LongForm(const std::wstring& full) {
    if (full.size() < kPlainPathLimit) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

struct ConfinedFolders::Walk {
    UniqueKernelHandle opened;  // the folder of the last part, unless that is a kept one
    HANDLE folder = nullptr;    // its handle
    std::wstring name;          // the last part
    std::wstring path;          // the full path of the last part
    bool trailingSeparator = false;
};

bool ConfinedFolders::Add(const std::wstring& folder) {
    if (!Native().Present()) return false;
    std::wstring full = FullPath(folder);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (full.empty()) return false;
    // Followed if it is a link: the folder itself may be reached through one.
    UniqueKernelHandle handle(::CreateFileW(
        LongForm(full).c_str(), FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return false;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    for (Root& root : roots_) {
        if (root.path.size() == full.size() &&
            SameCaseBlind(root.path.data(), full.data(), full.size())) {
            root.handle = std::move(handle);
            return true;
        }
    }
    roots_.push_back(Root{full, std::move(handle)});
    return true;
}

const ConfinedFolders::Root* ConfinedFolders::Holder(const std::wstring& fullPath) const {
    const Root* deepest = nullptr;
    for (const Root& root : roots_) {
        if (IsBelow(fullPath, root.path) &&
            (deepest == nullptr || root.path.size() > deepest->path.size())) {
            deepest = &root;
        }
    }
    return deepest;
}

bool ConfinedFolders::Holds(const std::wstring& path) const {
    if (roots_.empty()) return false;
    const std::wstring full = FullPath(path);
    return !full.empty() && Holder(full) != nullptr;
}

ConfinedOutcome ConfinedFolders::WalkTo(const std::wstring& path, Walk& walk) const {
    const std::wstring full = FullPath(path);
    const Root* root = full.empty() ? nullptr : Holder(full);
    if (root == nullptr) return Failed(ERROR_INVALID_NAME);
    struct Part {
        std::wstring name;
        size_t end;  // where its path ends in full
    };
    std::vector<Part> parts;
    for (size_t at = root->path.size(); at < full.size();) {
        if (full[at] == L'\\') {
            ++at;
            continue;
        }
        const size_t end = std::min(full.find(L'\\', at), full.size());
        parts.push_back(Part{full.substr(at, end - at), end});
        at = end;
    }
    if (parts.empty()) return Failed(ERROR_INVALID_NAME);
    for (const Part& part : parts) {
        if (!IsPlainName(part.name)) return Failed(ERROR_INVALID_NAME);
    }
    walk.folder = root->handle.get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::wstring level = full.substr(0, parts[i].end);
        if (ListedAsReparsePoint(walk.folder, parts[i].name)) return StoppedAt(level);
        UniqueKernelHandle next;
        const NTSTATUS status =
            OpenRelative(walk.folder, parts[i].name,
                         {FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll,
                          FILE_OPEN, FILE_DIRECTORY_FILE},
                         next);
        if (!NT_SUCCESS(status)) {
            const DWORD error = ErrorOf(status);
            // A folder on the way that is missing or a file: the path is not there, as
            // CreateFileW says.
            const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY;
            return Failed(missing ? ERROR_PATH_NOT_FOUND : error);
        }
        const ConfinedOutcome checked = NoReparsePoint(next.get(), level, nullptr);
        if (!checked.Succeeded()) return checked;
        walk.opened = std::move(next);
        walk.folder = walk.opened.get();
    }
    walk.name = parts.back().name;
    walk.path = full.substr(0, parts.back().end);
    walk.trailingSeparator = parts.back().end < full.size();
    return {};
}

namespace {

// Opens the last part of the walk, refusing a reparse point there, listed or opened.
template <typename WalkType>
ConfinedOutcome OpenLast(const WalkType& walk, const OpenRequest& request,
                         UniqueKernelHandle& handle, DWORD* attributes = nullptr,
                         ULONG_PTR* information = nullptr) {
    if (ListedAsReparsePoint(walk.folder, walk.name)) return StoppedAt(walk.path);
    const NTSTATUS status = OpenRelative(walk.folder, walk.name, request, handle, information);
    if (!NT_SUCCESS(status)) return Failed(ErrorOf(status));
    ConfinedOutcome checked = NoReparsePoint(handle.get(), walk.path, attributes);
    if (!checked.Succeeded()) handle.reset();
    return checked;
}

}  // namespace

UniqueKernelHandle ConfinedFolders::CreateForWriting(const std::wstring& path, DWORD attributes,
                                                     ConfinedOutcome& outcome) const {
    Walk walk;
    outcome = WalkTo(path, walk);
    if (!outcome.Succeeded()) return {};
    if (walk.trailingSeparator) {
        outcome = Failed(ERROR_INVALID_NAME);
        return {};
    }
    // Opened, not overwritten: a file that is there is looked at through the handle before
    // a byte of it changes.
    UniqueKernelHandle file;
    DWORD found = 0;
    ULONG_PTR information = 0;
    outcome = OpenLast(walk,
                       {GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, FILE_OPEN_IF,
                        FILE_NON_DIRECTORY_FILE, attributes},
                       file, &found, &information);
    if (!outcome.Succeeded()) return {};
    if (information == FILE_OPENED) {
        outcome = Overwrite(file.get(), found, attributes);
        if (!outcome.Succeeded()) return {};
    }
    return file;
}

UniqueKernelHandle ConfinedFolders::OpenForReading(const std::wstring& path,
                                                   ConfinedOutcome& outcome) const {
    Walk walk;
    outcome = WalkTo(path, walk);
    if (!outcome.Succeeded()) return {};
    if (walk.trailingSeparator) {
        outcome = Failed(ERROR_INVALID_NAME);
        return {};
    }
    UniqueKernelHandle file;
    outcome =
        OpenLast(walk, {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE}, file);
    return file;
}

ConfinedOutcome ConfinedFolders::CreateFolder(const std::wstring& path) const {
    Walk walk;
    ConfinedOutcome outcome = WalkTo(path, walk);
    if (!outcome.Succeeded()) return outcome;
    UniqueKernelHandle folder;
    return OpenLast(
        walk,
        {FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE},
        folder);
}

ConfinedOutcome ConfinedFolders::Remove(const std::wstring& path, bool folder) const {
    Walk walk;
    ConfinedOutcome outcome = WalkTo(path, walk);
    if (!outcome.Succeeded()) return outcome;
    if (walk.trailingSeparator && !folder) return Failed(ERROR_INVALID_NAME);
    UniqueKernelHandle handle;
    // Shared as DeleteFileW and RemoveDirectoryW share: a reader that lets go of it in time
    // does not stop the removal.
    outcome = OpenLast(walk,
                       {DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                        static_cast<ULONG>(folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE)},
                       handle);
    if (!outcome.Succeeded()) return outcome;
    return RemoveThroughHandle(handle.get());
}

ConfinedOutcome ConfinedFolders::SetAttributes(const std::wstring& path, DWORD attributes) const {
    Walk walk;
    ConfinedOutcome outcome = WalkTo(path, walk);
    if (!outcome.Succeeded()) return outcome;
    UniqueKernelHandle handle;
    outcome = OpenLast(
        walk, {FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0}, handle);
    if (!outcome.Succeeded()) return outcome;
    FILE_BASIC_INFO basic = {};  // times of 0 stay as they are; attributes of 0 would too
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic)) {
        return Failed(::GetLastError());
    }
    return {};
}

ConfinedOutcome ConfinedFolders::Rename(const std::wstring& path, const std::wstring& newName,
                                        bool replace) const {
    Walk walk;
    ConfinedOutcome outcome = WalkTo(path, walk);
    if (!outcome.Succeeded()) return outcome;
    if (walk.trailingSeparator || newName.empty() || !IsPlainName(newName) ||
        newName.find_first_of(L"\\/") != std::wstring::npos) {
        return Failed(ERROR_INVALID_NAME);
    }
    // Shared as MoveFileExW shares: a reader that lets others delete does not stop it.
    UniqueKernelHandle handle;
    outcome = OpenLast(walk, {DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0}, handle);
    if (!outcome.Succeeded()) return outcome;
    if (replace && IsReadOnlyFileIn(walk.folder, newName)) return Failed(ERROR_ACCESS_DENIED);
    // Named relative to the folder the walk holds open: the new name is looked up in the
    // very folder the file was found in, never again along the path.
    return MoveThroughHandle(handle.get(), walk.folder, newName, replace);
}

ConfinedOutcome ConfinedFolders::RemoveAtRestart(const std::wstring& path) const {
    Walk walk;
    ConfinedOutcome outcome = WalkTo(path, walk);
    if (!outcome.Succeeded()) return outcome;
    if (walk.trailingSeparator) return Failed(ERROR_INVALID_NAME);
    // Delete access shared by whoever holds the file, or no move: then nothing is listed.
    UniqueKernelHandle file;
    outcome = OpenLast(
        walk, {DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE}, file);
    if (!outcome.Succeeded()) return outcome;
    const std::wstring drive = DriveOf(file.get());
    if (drive.empty()) return Failed(ERROR_NOT_SUPPORTED);
    UniqueKernelHandle volumeRoot(
        ::CreateFileW((L"\\\\?\\" + drive).c_str(), FILE_TRAVERSE | FILE_ADD_SUBDIRECTORY,
                      kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!volumeRoot) return Failed(::GetLastError());
    UniqueKernelHandle folder;
    const std::wstring folderName = NewProtectedFolder(volumeRoot.get(), folder, outcome);
    if (folderName.empty()) return outcome;
    outcome = MoveThroughHandle(file.get(), folder.get(), walk.name);
    if (!outcome.Succeeded()) {
        RemoveThroughHandle(folder.get());
        return outcome;
    }
    // Listed by path for the next start (the session manager's PendingFileRenameOperations,
    // kept in HKLM: administrator rights), the file before its folder, in list order.
    const std::wstring folderPath = LongForm(drive + folderName);
    const std::wstring movedPath = LongForm(drive + folderName + L"\\" + walk.name);
    if (!::MoveFileExW(movedPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        outcome = Failed(::GetLastError());
        // Back where it was, and the folder gone: nothing is left half arranged.
        MoveThroughHandle(file.get(), walk.folder, walk.name);
        RemoveThroughHandle(folder.get());
        return outcome;
    }
    ::MoveFileExW(folderPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return {};
}

}  // namespace setup
