// SPDX-License-Identifier: MIT
// Prints the C library's reason for ENOSPC in the locale its environment names, as a program
// that took its locale from the environment would give it: the locale tests' check that the
// locale they made translates what they look at.

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

int main()
{
    if (std::setlocale(LC_ALL, "") == nullptr) {
        std::fputs("locale_reason: the environment names a locale that does not load\n", stderr);
        return 1;
    }
    std::puts(std::strerror(ENOSPC));
    return 0;
}
