// Owners for the Win32 handles and COM objects the host opens: each is closed exactly once,
// on every way out of the function that opened it.
#pragma once

#include <windows.h>
// After windows.h:
#include <objbase.h>

#include <utility>

namespace setup {

// A kernel handle: closed with CloseHandle. Null and INVALID_HANDLE_VALUE both mean none,
// since CreateFile and CreateToolhelp32Snapshot fail with the second, most others with null.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void Reset() {
        if (*this) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

// A FindFirstFileA search: closed with FindClose.
class UniqueFind {
  public:
    explicit UniqueFind(HANDLE handle) : handle_(handle) {}
    ~UniqueFind() {
        if (*this) ::FindClose(handle_);
    }
    UniqueFind(const UniqueFind&) = delete;
    UniqueFind& operator=(const UniqueFind&) = delete;
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

// A COM interface pointer: released once.
template <typename Interface>
class ComRef {
  public:
    ComRef() = default;
    ~ComRef() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For the out-parameter of CoCreateInstance and QueryInterface.
    void** Receive() { return reinterpret_cast<void**>(&pointer_); }

  private:
    Interface* pointer_ = nullptr;
};

// Memory the shell allocated for us (an item id list): freed with CoTaskMemFree.
template <typename T>
class CoTaskMemory {
  public:
    explicit CoTaskMemory(T* pointer) : pointer_(pointer) {}
    ~CoTaskMemory() { ::CoTaskMemFree(pointer_); }
    CoTaskMemory(const CoTaskMemory&) = delete;
    CoTaskMemory& operator=(const CoTaskMemory&) = delete;
    T* get() const { return pointer_; }

  private:
    T* pointer_;
};

}  // namespace setup
