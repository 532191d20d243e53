/* SPDX-License-Identifier: MIT */
/* The physical limit for start-up cost: the same five write(2) calls with no C library at all,
   from a _start of its own, with raw system calls. Built with -nostdlib -static. */
#if defined(__x86_64__)
static long sys3(long number, long a, long b, long c)
{
    long result;
    __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}
enum { sys_write = 1, sys_exit = 60 };
#elif defined(__aarch64__)
static long sys3(long number, long a, long b, long c)
{
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return x0;
}
enum { sys_write = 64, sys_exit = 93 };
#else
#error "no system call sequence for this processor"
#endif

static int put(const char *line, long length)
{
    return sys3(sys_write, 1, (long)line, length) == length;
}

void _start(void)
{
    const int ok = put("one\n", 4) && put("two\n", 4) && put("three\n", 6) && put("four\n", 5)
        && put("five\n", 5);
    sys3(sys_exit, ok ? 0 : 1, 0, 0);
    __builtin_unreachable();
}
