// SPDX-License-Identifier: MIT
// Linked into a test build of the program: the Nth call of operator new throws std::bad_alloc,
// N taken from WORDLIST_FAIL_ALLOC (unset or 0: no call fails).

#include <cstdlib>
#include <new>

namespace {

long allocation_to_fail()
{
    static const long n = [] {
        constexpr int decimal = 10;
        const char* value = std::getenv("WORDLIST_FAIL_ALLOC");
        return value != nullptr ? std::strtol(value, nullptr, decimal) : 0L;
    }();
    return n;
}

} // namespace

// An operator new has only malloc to take its memory from, and operator delete gives it back.
// NOLINTBEGIN(cppcoreguidelines-no-malloc)
void* operator new(std::size_t size)
{
    static long allocations = 0;
    if (++allocations == allocation_to_fail()) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// NOLINTEND(cppcoreguidelines-no-malloc)
