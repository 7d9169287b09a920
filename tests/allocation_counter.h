#pragma once
// Counts every heap allocation of a test program while a counter is armed:
// operator new in all its forms, and malloc, calloc, realloc and
// aligned_alloc where no sanitizer owns them. It defines the program's global
// allocation functions, so exactly one source file of a test program
// includes it.
//
//   { Armed scope; ...; counted = allocations; }
#include <cstdlib>
#include <new>

namespace {

bool armed = false;
long allocations = 0;

}  // namespace

// The C allocation functions, passed on to the C library's own. A sanitizer
// supplies its own malloc; there only operator new is counted.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* malloc(size_t size) noexcept {
    if (armed) ++allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    if (armed) ++allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    if (armed) ++allocations;
    return __libc_realloc(p, size);
}
void* __libc_memalign(size_t alignment, size_t size);
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    if (armed) ++allocations;
    return __libc_memalign(alignment, size);
}
}
constexpr bool kCountsMalloc = true;
#else
constexpr bool kCountsMalloc = false;
#endif

namespace {

// operator new counts only where malloc does not count for it.
void* countedAllocate(size_t size) {
    if (armed && !kCountsMalloc) ++allocations;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* countedAllocateAligned(size_t size, std::align_val_t alignment) {
    if (armed && !kCountsMalloc) ++allocations;
    const size_t a = size_t(alignment);
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

struct Armed {
    Armed() {
        allocations = 0;
        armed = true;
    }
    ~Armed() { armed = false; }
};

}  // namespace

void* operator new(size_t size) { return countedAllocate(size); }
void* operator new[](size_t size) { return countedAllocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t alignment) { return countedAllocateAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return countedAllocateAligned(size, alignment); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
