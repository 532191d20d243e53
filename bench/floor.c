/* SPDX-License-Identifier: MIT */
/* The floor for start-up cost: a static C program making the same five write(2) calls as
   wordlist, and nothing else. */
#include <unistd.h>

static int put(const char *line, size_t length)
{
    return write(STDOUT_FILENO, line, length) == (ssize_t)length;
}

int main(void)
{
    int ok = put("one\n", 4) && put("two\n", 4) && put("three\n", 6) && put("four\n", 5)
        && put("five\n", 5);
    return ok ? 0 : 1;
}
