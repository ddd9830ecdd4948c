// One owner for every Win32 handle the program opens (kernel objects, file searches, shell
// memory here; GDI objects and icons in window/win32/gdi_handles.h): each is closed
// exactly once, on every way out of the function that opened it.
#pragma once

#include <windows.h>
// After windows.h:
#include <objbase.h>

#include <utility>

namespace setup {

// Most calls that open something fail with null, so null means "none" unless told otherwise.
template <typename Handle>
bool HoldsNonNull(Handle handle) {
    return handle != nullptr;
}

// Owns one handle of a kind: Close releases it, Holds tells a handle from "none".
// Close and Holds are our own inline functions rather than the system calls themselves,
// whose addresses (imported from a DLL) are not constants a template can take.
template <typename Handle, auto Close, auto Holds = &HoldsNonNull<Handle>>
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return Holds(handle_); }
    // Gives the handle up without closing it.
    Handle release() { return std::exchange(handle_, nullptr); }
    // Closes what is held, then holds `handle`.
    void reset(Handle handle = nullptr) {
        if (*this) Close(handle_);
        handle_ = handle;
    }

  private:
    Handle handle_ = nullptr;
};

inline void CloseKernelHandle(HANDLE handle) { ::CloseHandle(handle); }
// CreateFile and CreateToolhelp32Snapshot fail with INVALID_HANDLE_VALUE, most others with
// null: both mean none.
inline bool HoldsKernelHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}
inline void CloseFindHandle(HANDLE handle) { ::FindClose(handle); }
inline void FreeCoTaskMemory(void* memory) { ::CoTaskMemFree(memory); }

// A kernel object (file, mapping, process, thread, snapshot): closed with CloseHandle.
using UniqueKernelHandle = UniqueHandle<HANDLE, CloseKernelHandle, HoldsKernelHandle>;
// A FindFirstFile search: closed with FindClose.
using UniqueFindHandle = UniqueHandle<HANDLE, CloseFindHandle, HoldsKernelHandle>;
// Memory the shell allocated for us (an item id list, a path): freed with CoTaskMemFree.
template <typename T>
using CoTaskMemory = UniqueHandle<T*, FreeCoTaskMemory>;

}  // namespace setup
