// SPDX-License-Identifier: MIT
// The free store's allocation functions for a run traced without memcheck (under qemu-user):
// the library's own work, malloc and free, with a call of walkthrough::allocated for each block
// made and of walkthrough::freeing for each freed, which the tracer breaks on and whose
// arguments gdb reads by their names, from the debugging information, on any architecture.
// Linked into the program in place of the C++ library's (as the language lets a program
// replace them), so that its std::string's blocks are learnt as its nodes' are; weak, so that a
// program that replaces them itself keeps its own (and its blocks go unlearnt).

#include <cstddef>
#include <cstdlib>
#include <new>

namespace walkthrough {

void allocated(void* block, std::size_t size) noexcept
{
    static_cast<void>(block); // read by the tracer's breakpoint, not here
    static_cast<void>(size);
}

void freeing(void* block) noexcept { static_cast<void>(block); }

namespace {

void* allocate(std::size_t size, std::size_t alignment)
{
    size = size == 0 ? 1 : size;
    for (;;) {
        // aligned_alloc asks for a size that is a multiple of the alignment.
        void* block = alignment > alignof(std::max_align_t)
            ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
            : std::malloc(size);
        if (block != nullptr) {
            allocated(block, size);
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept
{
    try {
        return allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void release(void* block) noexcept
{
    if (block != nullptr) {
        freeing(block);
        std::free(block);
    }
}

} // namespace
} // namespace walkthrough

using walkthrough::allocate;
using walkthrough::allocate_or_null;
using walkthrough::release;

[[gnu::weak]] void* operator new(std::size_t size) { return allocate(size, 0); }
[[gnu::weak]] void* operator new[](std::size_t size) { return allocate(size, 0); }
[[gnu::weak]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate_or_null(size, 0);
}
[[gnu::weak]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate_or_null(size, 0);
}
[[gnu::weak]] void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
[[gnu::weak]] void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
[[gnu::weak]] void* operator new(
    std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate_or_null(size, static_cast<std::size_t>(alignment));
}
[[gnu::weak]] void* operator new[](
    std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate_or_null(size, static_cast<std::size_t>(alignment));
}

[[gnu::weak]] void operator delete(void* block) noexcept { release(block); }
[[gnu::weak]] void operator delete[](void* block) noexcept { release(block); }
[[gnu::weak]] void operator delete(void* block, std::size_t) noexcept { release(block); }
[[gnu::weak]] void operator delete[](void* block, std::size_t) noexcept { release(block); }
[[gnu::weak]] void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
[[gnu::weak]] void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    release(block);
}
[[gnu::weak]] void operator delete(void* block, std::align_val_t) noexcept { release(block); }
[[gnu::weak]] void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
[[gnu::weak]] void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}
[[gnu::weak]] void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}
[[gnu::weak]] void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(block);
}
[[gnu::weak]] void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(block);
}
