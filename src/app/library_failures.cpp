// How the stub's C++ library fails: at once, without exceptions.
//
// The stub is built without exceptions (its errors are values), yet the library would still
// report misuse (an index out of range, a length beyond the maximum, an empty function
// called) and exhaustion by throwing, from helpers that pull in the library's exception
// classes, a second complete string implementation and the unwinder with its threads
// support: some 130 KB of a stub that travels inside every installer. Nothing could catch
// those exceptions, so ending the process at once is what would happen anyway.
//
// These are the helpers the stub's code refers to. Should the library's own object be
// needed for another one, the link fails with a duplicate definition rather than growing
// quietly.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace std {

[[noreturn]] void __throw_bad_alloc() { std::abort(); }
[[noreturn]] void __throw_bad_array_new_length() { std::abort(); }
[[noreturn]] void __throw_bad_function_call() { std::abort(); }
[[noreturn]] void __throw_length_error(const char*) { std::abort(); }
[[noreturn]] void __throw_logic_error(const char*) { std::abort(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }

}  // namespace std

// The replaceable allocation functions: out of memory ends the process instead of throwing
// std::bad_alloc. The array forms and the sized delete of the library call these.
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    std::abort();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
// The nothrow forms (std::stable_sort's temporary buffer asks for memory with them): the
// library's own catch std::bad_alloc, and so would bring the unwinder back.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
