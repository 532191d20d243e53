// SPDX-License-Identifier: MIT
// The harness of harness.hpp: fork and exec with the streams set up, then read both streams
// until the program has closed them.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace harness {

namespace {

// The most one read or write of the harness moves; more than any record the program sends.
constexpr std::size_t chunk = 1 << 16;

void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

std::string describe_end(int status)
{
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return killed_by(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

// The words of a command line given in an environment variable, separated by spaces; none
// where the variable is unset.
std::vector<std::string> words_of(const char* name)
{
    std::vector<std::string> words;
    const char* const value = std::getenv(name);
    std::istringstream stream(value != nullptr ? value : "");
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// A cross build's programs run under an emulator (qemu-user), which the kernel does not start
// by itself: every program the tests start is started through it.
const std::vector<std::string> emulator = words_of("WORDLIST_TEST_EMULATOR");

// Under valgrind's memcheck, any memory error, or any heap block left unfreed where the launch
// checks leaks, turns into exit status 99. It leaves the fault build's own operator new in place
// and writes no files of its own (a file size limit would stop it).
const std::vector<std::string> valgrind = words_of("WORDLIST_TEST_VALGRIND");

std::vector<std::string> command_line(const Launch& launch)
{
    std::vector<std::string> argv = emulator;
    argv.insert(argv.end(), launch.launcher.begin(), launch.launcher.end());
    if (!valgrind.empty() && launch.memcheck) {
        argv.insert(argv.end(), valgrind.begin(), valgrind.end());
        argv.insert(argv.end(),
            {"--quiet", "--error-exitcode=99", "--soname-synonyms=somalloc=nouserintercepts",
                "--vgdb=no"});
        if (launch.check_leaks) {
            argv.insert(argv.end(),
                {"--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all"});
        } else {
            argv.emplace_back("--leak-check=no");
        }
    }
    argv.emplace_back(launch.program);
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    return argv;
}

// The null-terminated array of C strings that execve takes. The strings are not const: execve
// takes char*, which only a mutable string's data() gives.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result(strings.size() + 1, nullptr);
    std::transform(
        // cppcheck-suppress constParameterReference
        strings.begin(), strings.end(), result.begin(), [](std::string& s) { return s.data(); });
    return result;
}

std::string read_file(int fd)
{
    std::string content;
    std::array<char, chunk> buffer{};
    for (;;) {
        const ssize_t n
            = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(content.size()));
        check(n >= 0, "pread");
        if (n == 0) {
            return content;
        }
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Reads both streams until the program has closed them (a negative descriptor is skipped). On a
// SOCK_SEQPACKET socket each read returns one record: exactly what one write(2) sent. Past
// output_limit the program is killed and the test fails.
void drain(pid_t pid, const std::array<int, 2>& out_and_err, Outcome& outcome)
{
    std::array<pollfd, 2> fds = {{{out_and_err[0], POLLIN, 0}, {out_and_err[1], POLLIN, 0}}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        check(poll(fds.data(), fds.size(), -1) >= 0, "poll");
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0) {
                continue;
            }
            std::array<char, chunk> buffer{};
            const ssize_t n = read(p.fd, buffer.data(), buffer.size());
            check(n >= 0, "read");
            const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
            if (n == 0) {
                close(p.fd);
                p.fd = -1;
            } else if (p.fd == out_and_err[0]) {
                outcome.records.emplace_back(got);
                outcome.out.append(got);
            } else {
                outcome.err.append(got);
                ++outcome.err_writes;
            }
            if (outcome.out.size() + outcome.err.size() > output_limit) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                throw std::runtime_error("the program wrote more than the test reads; killed it");
            }
        }
    }
}

// The descriptor the program gets as standard input, or -1 for a closed one.
int open_input(Input input)
{
    int fd = -1;
    if (input == Input::dev_null) {
        check((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0, "open /dev/null");
    } else if (input == Input::text) {
        std::array<int, 2> p{};
        check(pipe2(p.data(), O_CLOEXEC) == 0, "pipe2");
        constexpr std::string_view text = "some input\nthe program never reads\n";
        check(write(p[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write");
        close(p[1]);
        fd = p[0];
    }
    return fd;
}

struct OutputEnds {
    int program = -1; // the program's standard output; -1 leaves it closed
    int ours = -1;    // where the test reads it back while the program runs, where it can
    int kept = -1;    // held open, unread, until the program has ended
    int file = -1;    // the file the program writes, read back once it has ended
};

// Fills a non-blocking pipe until a write would block.
void fill(int fd)
{
    const std::string filler(chunk, 'x');
    while (write(fd, filler.data(), filler.size()) > 0) {}
    check(errno == EAGAIN, "filling the pipe");
}

OutputEnds open_output(Output output)
{
    OutputEnds ends;
    std::array<int, 2> p{};
    switch (output) {
    case Output::pipe:
    case Output::broken_pipe:
        check(pipe2(p.data(), O_CLOEXEC) == 0, "pipe2");
        ends = {p[1], p[0]};
        if (output == Output::broken_pipe) {
            close(p[0]);
            ends.ours = -1;
        }
        break;
    case Output::full_pipe:
        check(pipe2(p.data(), O_CLOEXEC | O_NONBLOCK) == 0, "pipe2");
        fill(p[1]);
        ends = {p[1], -1, p[0]};
        break;
    case Output::records:
        check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, p.data()) == 0, "socketpair");
        ends = {p[1], p[0]};
        break;
    case Output::file: {
        std::string path = testing::TempDir() + "wordlist-out-XXXXXX";
        check((ends.file = mkostemp(path.data(), O_CLOEXEC)) >= 0, "mkostemp");
        unlink(path.c_str());
        check((ends.program = fcntl(ends.file, F_DUPFD_CLOEXEC, 0)) >= 0, "fcntl F_DUPFD_CLOEXEC");
        break;
    }
    case Output::dev_full:
        check((ends.program = open("/dev/full", O_WRONLY | O_CLOEXEC)) >= 0, "open /dev/full");
        break;
    case Output::closed:
        break;
    }
    return ends;
}

} // namespace

ScratchDirectory::ScratchDirectory() { check(mkdtemp(path_.data()) != nullptr, "mkdtemp"); }

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

const std::string& five_lines()
{
    static const std::string lines = [] {
        std::ifstream file(EXPECTED_OUTPUT_FILE, std::ios::binary);
        std::ostringstream content;
        if (!(content << file.rdbuf())) {
            throw std::runtime_error("cannot read " EXPECTED_OUTPUT_FILE);
        }
        return content.str();
    }();
    return lines;
}

void PrintTo(const NamedLaunch& row, std::ostream* os) { *os << row.name; }

std::string killed_by(int signal_number) { return "signal " + std::to_string(signal_number); }

const std::string& seccomp_refusal()
{
    static const std::string refusal = [] {
        Launch check;
        check.program = FAIL_SYSCALL_PROGRAM;
        check.args = {"--check"};
        check.memcheck = false;
        Outcome outcome = run(check);
        if (outcome.end == "exit 0") {
            return std::string();
        }
        if (!outcome.err.empty() && outcome.err.back() == '\n') {
            outcome.err.pop_back();
        }
        return outcome.err + " (" + outcome.end + ")";
    }();
    return refusal;
}

Outcome run(const Launch& launch)
{
    std::vector<std::string> argv_strings = command_line(launch);
    std::vector<std::string> env_strings = launch.env;
    // A file size limit holds for every file the program writes, and a coverage build writes its
    // profile at exit: cut short, the profile would spoil the counts of the runs after it. Such
    // a run writes its profile to a directory of its own, and the complaint to /dev/null.
    std::optional<ScratchDirectory> profile;
    if (launch.file_size_limit < output_limit) {
        profile.emplace();
        env_strings.push_back("GCOV_PREFIX=" + profile->path());
        env_strings.emplace_back("GCOV_ERROR_FILE=/dev/null");
    }
    const std::vector<char*> argv = pointers(argv_strings);
    const std::vector<char*> envp = pointers(env_strings);

    const int in_fd = open_input(launch.input);
    const OutputEnds out = open_output(launch.output);
    // A socket that keeps each write(2) as a record, so the test sees how a diagnostic was sent.
    std::array<int, 2> err{};
    check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, err.data()) == 0, "socketpair");

    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // Between fork and exec: async-signal-safe calls only. If the test dies, so does the
        // program, rather than writing on unwatched.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (in_fd >= 0) {
            dup2(in_fd, STDIN_FILENO);
        } else {
            close(STDIN_FILENO);
        }
        if (out.program >= 0) {
            dup2(out.program, STDOUT_FILENO);
        } else {
            close(STDOUT_FILENO);
        }
        dup2(err[1], STDERR_FILENO);
        // Nothing the test inherited reaches the program: no other descriptor, no blocked
        // signal (a blocked SIGPIPE would turn a broken pipe into EPIPE), and umask 022 whatever
        // the test's.
        closefrom(STDERR_FILENO + 1);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        umask(S_IWGRP | S_IWOTH);
        signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        const rlimit limit = {launch.file_size_limit, launch.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN); // so that writing past the limit fails with EFBIG
        execve(argv[0], argv.data(), envp.data());
        constexpr int cannot_run = 127; // as the shell reports a command it could not run
        _exit(cannot_run);
    }

    close(err[1]);
    if (in_fd >= 0) {
        close(in_fd);
    }
    if (out.program >= 0) {
        close(out.program);
    }

    Outcome outcome;
    drain(pid, {out.ours, err[0]}, outcome);
    int status = 0;
    check(waitpid(pid, &status, 0) == pid, "waitpid");
    outcome.end = describe_end(status);
    if (out.kept >= 0) {
        close(out.kept);
    }
    if (out.file >= 0) {
        outcome.out = read_file(out.file);
        close(out.file);
    }
    return outcome;
}

} // namespace harness
