// SPDX-License-Identifier: MIT
// fail_syscall SYSCALL ERRNO PROGRAM [ARG...]
//
// Runs PROGRAM with every SYSCALL (close or write) on descriptor 1 failing with the error
// number ERRNO, the way a network file system reports a write it could not complete. A seccomp
// filter does it in the kernel, so it holds for a static program too and survives the exec.

#include <linux/audit.h>
#include <linux/bpf_common.h>
#include <linux/filter.h>
#include <linux/prctl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned this_arch = AUDIT_ARCH_AARCH64;
#else
#error "fail_syscall knows the seccomp architecture of x86-64 and AArch64 only"
#endif

namespace {

// Exit statuses, as the shell gives them.
constexpr int bad_usage = 2;
constexpr int cannot_filter = 126;
constexpr int cannot_run = 127;

int usage()
{
    std::fputs("usage: fail_syscall close|write ERRNO PROGRAM [ARG...]\n", stderr);
    return bad_usage;
}

constexpr sock_filter statement(unsigned short code, unsigned k) { return {code, 0, 0, k}; }

constexpr sock_filter jump(
    unsigned short code, unsigned k, unsigned char if_true, unsigned char if_false)
{
    return {code, if_true, if_false, k};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        return usage();
    }
    // With the null pointer that ends it, so that the program's part can go to execv.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): argv is how it comes
    const std::vector<char*> args(argv, argv + argc + 1);
    unsigned call = 0;
    if (std::string_view(args[1]) == "close") {
        call = SYS_close;
    } else if (std::string_view(args[1]) == "write") {
        call = SYS_write;
    } else {
        return usage();
    }
    constexpr int decimal = 10;
    char* end = nullptr;
    const long error = std::strtol(args[2], &end, decimal);
    if (*end != '\0' || error <= 0 || error > SECCOMP_RET_DATA) {
        return usage();
    }

    // The descriptor is the low half of the first argument; on a foreign architecture the
    // numbers mean other calls, so the filter refuses to run there.
    constexpr unsigned arch = offsetof(seccomp_data, arch);
    constexpr unsigned nr = offsetof(seccomp_data, nr);
    constexpr unsigned fd = offsetof(seccomp_data, args);
    std::array filter = {
        statement(BPF_LD | BPF_W | BPF_ABS, arch),
        jump(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        statement(BPF_LD | BPF_W | BPF_ABS, nr),
        jump(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 3),
        statement(BPF_LD | BPF_W | BPF_ABS, fd),
        jump(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {filter.size(), filter.data()};

    // Without privileges a process may install a filter only once it can gain none by exec.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "fail_syscall: seccomp: %s\n", std::strerror(errno));
        return cannot_filter;
    }
    execv(args[3], &args[3]);
    std::fprintf(stderr, "fail_syscall: %s: %s\n", args[3], std::strerror(errno));
    return cannot_run;
}
