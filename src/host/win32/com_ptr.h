// The owner of a COM interface pointer, and COM kept initialised for a scope.
#pragma once

#include <windows.h>
// After windows.h:
#include <objbase.h>

namespace setup {

// A COM interface pointer: what it holds is released exactly once.
template <typename Interface>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    void reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }
    // The out-parameter of a call that hands out a new reference; what was held first is
    // released.
    Interface** out() {
        reset();
        return &pointer_;
    }
    // The same for CoCreateInstance and QueryInterface, which take void**.
    void** outVoid() { return reinterpret_cast<void**>(out()); }

  private:
    Interface* pointer_ = nullptr;
};

// COM for the current thread for as long as it lives; balanced only when this call
// initialised it (the program normally has it initialised for its whole life already).
class ComScope {
  public:
    ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT result_;
};

}  // namespace setup
