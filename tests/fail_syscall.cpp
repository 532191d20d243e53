// SPDX-License-Identifier: MIT
// fail_syscall SYSCALL ERRNO PROGRAM [ARG...]
// fail_syscall --check
//
// Runs PROGRAM with every SYSCALL (close or write) on descriptor 1 failing with the error
// number ERRNO, the way a network file system reports a write it could not complete. A seccomp
// filter does it in the kernel, so it holds for a static program too and survives the exec.
// With --check it installs such a filter and runs nothing: it exits 0 where a filter can be
// had, and otherwise says why not (an emulator or sandbox that refuses seccomp, or a machine
// whose seccomp architecture it does not know) and exits 126.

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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

// The architecture the kernel reports to a filter (seccomp_data.arch) for a program built for
// each architecture Debian releases; 0 where this one is built for another, and filters nothing.
// The system call numbers come from <sys/syscall.h>, which has the target's own.
#if defined(__x86_64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && !defined(__ARMEB__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t this_arch = AUDIT_ARCH_PPC64LE;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t this_arch = AUDIT_ARCH_RISCV64;
#elif defined(__s390x__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_S390X;
#else
constexpr std::uint32_t this_arch = 0;
#endif

namespace {

// Exit statuses, as the shell gives them.
constexpr int bad_usage = 2;
constexpr int cannot_filter = 126;
constexpr int cannot_run = 127;

int usage()
{
    std::fputs("usage: fail_syscall close|write ERRNO PROGRAM [ARG...]\n"
               "       fail_syscall --check\n",
        stderr);
    return bad_usage;
}

// What to make fail: the call, and the error number it fails with.
struct Failure {
    unsigned call = SYS_write;
    long error = EIO;
};

// The failure that `fail_syscall SYSCALL ERRNO` names, or none where the words are not one.
std::optional<Failure> parse(std::string_view syscall, const char* number)
{
    Failure failure;
    if (syscall == "close") {
        failure.call = SYS_close;
    } else if (syscall != "write") {
        return std::nullopt;
    }
    constexpr int decimal = 10;
    char* end = nullptr;
    failure.error = std::strtol(number, &end, decimal);
    if (*end != '\0' || failure.error <= 0 || failure.error > static_cast<long>(SECCOMP_RET_DATA)) {
        return std::nullopt;
    }
    return failure;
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
    // With the null pointer that ends it, so that the program's part can go to execv.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): argv is how it comes
    const std::vector<char*> args(argv, argv + argc + 1);
    // --check installs the filter a failing write needs, and runs nothing under it.
    const bool check_only = argc == 2 && std::string_view(args[1]) == "--check";
    Failure failure;
    if (!check_only) {
        const std::optional<Failure> asked = argc < 4 ? std::nullopt : parse(args[1], args[2]);
        if (!asked) {
            return usage();
        }
        failure = *asked;
    }
    // cppcheck defines no compiler's architecture macros, so it meets only the table's last
    // line and takes this for always true.
    // cppcheck-suppress knownConditionTrueFalse
    if (this_arch == 0) {
        std::fputs("fail_syscall: the seccomp architecture of this machine is not one this "
                   "program knows\n",
            stderr);
        return cannot_filter;
    }

    // Each argument is 64 bits wide whatever the machine's word, and the kernel reads the
    // descriptor from its low half, which comes second on a big-endian machine. On a foreign
    // architecture the numbers mean other calls, so the filter refuses to run there.
    constexpr bool big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    constexpr unsigned arch = offsetof(seccomp_data, arch);
    constexpr unsigned nr = offsetof(seccomp_data, nr);
    constexpr unsigned fd = offsetof(seccomp_data, args) + (big_endian ? sizeof(std::uint32_t) : 0);
    std::array filter = {
        statement(BPF_LD | BPF_W | BPF_ABS, arch),
        jump(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        statement(BPF_LD | BPF_W | BPF_ABS, nr),
        jump(BPF_JMP | BPF_JEQ | BPF_K, failure.call, 0, 3),
        statement(BPF_LD | BPF_W | BPF_ABS, fd),
        jump(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(failure.error)),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {filter.size(), filter.data()};

    // Without privileges a process may install a filter only once it can gain none by exec.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "fail_syscall: seccomp: %s\n", std::strerror(errno));
        return cannot_filter;
    }
    if (check_only) {
        return 0;
    }
    execv(args[3], &args[3]);
    std::fprintf(stderr, "fail_syscall: %s: %s\n", args[3], std::strerror(errno));
    return cannot_run;
}
