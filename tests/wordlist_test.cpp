// SPDX-License-Identifier: MIT
// Runs the built program as a process, with its standard streams connected as each case needs,
// and checks the exact bytes it writes and how it ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The process's environment, as POSIX declares it.
extern char** environ; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace {

const std::string five_lines = "one\ntwo\nthree\nfour\nfive\n";

// A run's output is read up to this size; a program that writes more is killed and the test
// fails, so that one printing forever cannot exhaust the test's memory or the disk.
constexpr std::size_t output_limit = 1 << 20;

// The most one read or write of the harness moves; more than any record the program sends.
constexpr std::size_t chunk = 1 << 16;

enum class Input { dev_null, closed, text };

enum class Output {
    pipe,
    file,
    dev_full,
    closed,
    records,     // an AF_UNIX SOCK_SEQPACKET socket: each write(2) arrives as one record
    broken_pipe, // a pipe whose reader has already gone
    full_pipe,   // a non-blocking pipe with no room left, whose reader reads nothing
};

struct Launch {
    std::vector<std::string> launcher; // runs the program, such as fail_syscall and its options
    const char* program = WORDLIST;
    std::vector<std::string> args;
    std::vector<std::string> env;   // added to the test's own environment, replacing its own
    std::vector<std::string> unset; // names taken out of the test's own environment
    bool clear_env = false;
    Input input = Input::dev_null;
    Output output = Output::pipe;
    bool ignore_sigpipe = false;
    rlim_t file_size_limit = output_limit; // for every file the program writes
};

struct Outcome {
    std::vector<std::string> records; // standard output, one entry per read
    std::string out;
    std::string err;
    std::size_t err_writes = 0; // the write(2) calls that made up err
    std::string end;            // "exit N" or "signal N"
};

void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

std::string killed_by(int signal_number) { return "signal " + std::to_string(signal_number); }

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

// A cross build's programs run under an emulator (qemu-user), which the kernel does not start by
// itself: every program the tests start is started through it. Empty in a native build.
const std::vector<std::string> emulator = {WORDLIST_EMULATOR};

// With WORDLIST_VALGRIND set, every run goes through valgrind's memcheck, which turns any
// memory error or any heap block left unfreed into exit status 99. It leaves the fault build's
// own operator new in place and writes no files of its own (a file size limit would stop it).
const char* const valgrind = std::getenv("WORDLIST_VALGRIND");

std::vector<std::string> command_line(const Launch& launch)
{
    std::vector<std::string> argv = emulator;
    argv.insert(argv.end(), launch.launcher.begin(), launch.launcher.end());
    if (valgrind != nullptr) {
        argv.insert(argv.end(),
            {valgrind, "--quiet", "--error-exitcode=99", "--leak-check=full",
                "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                "--soname-synonyms=somalloc=nouserintercepts", "--vgdb=no"});
    }
    argv.emplace_back(launch.program);
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    return argv;
}

// The null-terminated array of C strings that execve takes.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result(strings.size() + 1, nullptr);
    std::transform(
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
        check((ends.program = mkostemp(path.data(), O_CLOEXEC)) >= 0, "mkostemp");
        unlink(path.c_str());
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

// A directory of the test's own, removed with all it holds when it goes out of scope.
class ScratchDirectory {
public:
    ScratchDirectory() { check(mkdtemp(path_.data()) != nullptr, "mkdtemp"); }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ScratchDirectory(ScratchDirectory&&) = delete;
    ScratchDirectory& operator=(ScratchDirectory&&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_ = testing::TempDir() + "wordlist-XXXXXX";
};

Outcome run(const Launch& launch)
{
    std::vector<std::string> argv_strings = command_line(launch);
    std::vector<std::string> env_strings;
    if (!launch.clear_env) {
        // The first of two entries with one name is the one getenv finds, so a variable the
        // launch sets or unsets leaves the test's own out.
        std::vector<std::string> dropped = launch.unset;
        std::transform(launch.env.begin(), launch.env.end(), std::back_inserter(dropped),
            [](const std::string& entry) { return entry.substr(0, entry.find('=')); });
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): how POSIX hands it over
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry = *e;
            const std::string_view name = entry.substr(0, entry.find('='));
            if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) {
                env_strings.emplace_back(entry);
            }
        }
    }
    env_strings.insert(env_strings.end(), launch.env.begin(), launch.env.end());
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
    // A file is read back through the same descriptor once the program has ended.
    if (out.program >= 0 && launch.output != Output::file) {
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
    if (launch.output == Output::file) {
        outcome.out = read_file(out.program);
        close(out.program);
    }
    return outcome;
}

// Names each case of a table by its row's name.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& row)
{
    return row.param.name;
}

// Arguments, standard input, the environment and the kind of file standard output is:
// none of them changes what the program prints or how it ends.
struct Variant {
    const char* name;
    Launch launch;
};

void PrintTo(const Variant& row, std::ostream* os) { *os << row.name; }

class PrintsTheFiveWords : public testing::TestWithParam<Variant> {};

TEST_P(PrintsTheFiveWords, AndNothingElse)
{
    const Outcome outcome = run(GetParam().launch);
    EXPECT_EQ(outcome.out, five_lines);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.end, "exit 0");
}

Launch with_args(std::vector<std::string> args)
{
    Launch launch;
    launch.args = std::move(args);
    return launch;
}

Launch with_input(Input input)
{
    Launch launch;
    launch.input = input;
    return launch;
}

Launch with_env(std::vector<std::string> env, bool clear_env)
{
    Launch launch;
    launch.env = std::move(env);
    launch.clear_env = clear_env;
    return launch;
}

Launch with_output(Output output)
{
    Launch launch;
    launch.output = output;
    return launch;
}

INSTANTIATE_TEST_SUITE_P(Variants, PrintsTheFiveWords,
    testing::Values(Variant{"plain_run", Launch{}},
        Variant{"output_to_a_file", with_output(Output::file)},
        Variant{"options", with_args({"--help", "--version", "-n", "-"})},
        Variant{"empty_and_odd_arguments", with_args({"", " ", "six\nseven", "\xff"})},
        Variant{"ten_thousand_arguments", with_args(std::vector<std::string>(10000, "x"))},
        Variant{"closed_input", with_input(Input::closed)},
        Variant{"input_with_text", with_input(Input::text)},
        Variant{"empty_environment", with_env({}, true)},
        Variant{"posix_settings", with_env({"POSIXLY_CORRECT=1", "TZ=Pacific/Chatham"}, false)}),
    row_name<Variant>);

// Runs a tool of the test's own (not the program under test) and waits for it.
int run_tool(std::vector<std::string> args)
{
    const std::vector<char*> argv = pointers(args);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    check(waitpid(pid, &status, 0) == pid, "waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's messages are the same in every locale: it never takes one from the
// environment. The locale it is run in is one the test makes itself, German, with localedef into
// a scratch directory that LOCPATH names, so that neither root nor an installed locale is
// needed; a program that read the environment (setlocale(LC_ALL, "")) would print its reasons in
// German there.
struct LocaleSetting {
    const char* name;
    Launch launch; // the locale's variables
};

void PrintTo(const LocaleSetting& row, std::ostream* os) { *os << row.name; }

class InAnotherLocale : public testing::TestWithParam<LocaleSetting> {
protected:
    void SetUp() override
    {
        const std::string name = "de_DE.UTF-8";
        // localedef exits 1 when it made the locale but warned on the way.
        const int made = run_tool(
            {"localedef", "--quiet", "-i", "de_DE", "-f", "UTF-8", locales_.path() + "/" + name});
        ASSERT_TRUE(made == 0 || made == 1)
            << "localedef could not make " << name << " (Debian: install locales)";
        // The locale is only of use if it translates the reason the tests look at.
        ASSERT_EQ(setenv("LOCPATH", locales_.path().c_str(), 1), 0);
        const locale_t german = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
        unsetenv("LOCPATH");
        ASSERT_NE(german, locale_t{}) << "the locale made by localedef does not load";
        const std::string reason = strerror_l(ENOSPC, german);
        freelocale(german);
        ASSERT_NE(reason, std::strerror(ENOSPC))
            << "no German messages for the C library (Debian: install libc-l10n)";
    }

    Launch in_locale(Output output) const
    {
        Launch launch = GetParam().launch;
        launch.output = output;
        launch.env.push_back("LOCPATH=" + locales_.path());
        // Whatever locale the test itself runs in stays out of the program's way.
        launch.unset = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
        return launch;
    }

private:
    ScratchDirectory locales_;
};

TEST_P(InAnotherLocale, OutputAndMessagesStayTheSame)
{
    const Outcome printed = run(in_locale(Output::pipe));
    EXPECT_EQ(printed.out, five_lines);
    EXPECT_EQ(printed.end, "exit 0");
    const Outcome failed = run(in_locale(Output::dev_full));
    EXPECT_EQ(failed.err, "wordlist: write error: No space left on device\n");
    EXPECT_EQ(failed.end, "exit 1");
}

INSTANTIATE_TEST_SUITE_P(Settings, InAnotherLocale,
    testing::Values(LocaleSetting{"lc_all", with_env({"LC_ALL=de_DE.UTF-8"}, false)},
        LocaleSetting{"lang", with_env({"LANG=de_DE.UTF-8"}, false)},
        LocaleSetting{"lc_messages", with_env({"LC_MESSAGES=de_DE.UTF-8"}, false)},
        LocaleSetting{"language_list", with_env({"LANG=de_DE.UTF-8", "LANGUAGE=de:fr"}, false)}),
    row_name<LocaleSetting>);

TEST(Flushing, EachLineReachesTheSystemInAWriteOfItsOwn)
{
    const Outcome outcome = run(with_output(Output::records));
    const std::vector<std::string> lines = {"one\n", "two\n", "three\n", "four\n", "five\n"};
    EXPECT_EQ(outcome.records, lines);
    EXPECT_EQ(outcome.end, "exit 0");
}

// A failed write, or a close of standard output that reports a write the system could not
// complete, stops the program with one diagnostic, sent in a single write, and status 1; only a
// reader that has gone away with SIGPIPE at its default action ends it by that signal, silently.
struct WriteFailure {
    const char* name;
    Launch launch;
    std::string out;
    std::string err;
    std::string end;
};

void PrintTo(const WriteFailure& row, std::ostream* os) { *os << row.name; }

class WriteFailures : public testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailures, AreReported)
{
    const WriteFailure& expected = GetParam();
    if (valgrind != nullptr && expected.end.rfind("signal", 0) == 0) {
        GTEST_SKIP() << "a process ended by a signal frees nothing, so memcheck counts leaks";
    }
    if (!emulator.empty() && !expected.launch.launcher.empty()) {
        GTEST_SKIP() << "qemu-user refuses seccomp (prctl(PR_SET_SECCOMP) fails with EINVAL), "
                        "which fail_syscall needs";
    }
    const Outcome outcome = run(expected.launch);
    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, expected.err);
    EXPECT_EQ(outcome.err_writes, expected.err.empty() ? 0U : 1U);
    EXPECT_EQ(outcome.end, expected.end);
}

Launch broken_pipe(bool ignore_sigpipe)
{
    Launch launch = with_output(Output::broken_pipe);
    launch.ignore_sigpipe = ignore_sigpipe;
    return launch;
}

// Standard output is a file that may grow to `bytes`; the write that would pass it fails with
// EFBIG.
Launch file_limited_to(rlim_t bytes)
{
    Launch launch = with_output(Output::file);
    launch.file_size_limit = bytes;
    return launch;
}

// Every `call` (close or write) on descriptor 1 fails with `error`, as on a network file system.
Launch failing(const char* call, int error)
{
    Launch launch;
    launch.launcher = {FAIL_SYSCALL, call, std::to_string(error)};
    return launch;
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriteFailures,
    testing::Values(WriteFailure{"dev_full", with_output(Output::dev_full), "",
                        "wordlist: write error: No space left on device\n", "exit 1"},
        WriteFailure{"closed_output", with_output(Output::closed), "",
            "wordlist: write error: Bad file descriptor\n", "exit 1"},
        WriteFailure{"broken_pipe_sigpipe_ignored", broken_pipe(true), "",
            "wordlist: write error: Broken pipe\n", "exit 1"},
        WriteFailure{"broken_pipe_sigpipe_default", broken_pipe(false), "", "", killed_by(SIGPIPE)},
        WriteFailure{"full_nonblocking_pipe", with_output(Output::full_pipe), "",
            "wordlist: write error: Resource temporarily unavailable\n", "exit 1"},
        WriteFailure{"file_full_after_two_lines", file_limited_to(8), "one\ntwo\n",
            "wordlist: write error: File too large\n", "exit 1"},
        WriteFailure{"file_full_before_the_last_line", file_limited_to(19),
            "one\ntwo\nthree\nfour\n", "wordlist: write error: File too large\n", "exit 1"},
        WriteFailure{"every_write_fails_with_eio", failing("write", EIO), "",
            "wordlist: write error: Input/output error\n", "exit 1"},
        WriteFailure{"close_fails_with_eio", failing("close", EIO), five_lines,
            "wordlist: write error: Input/output error\n", "exit 1"},
        WriteFailure{"close_fails_with_edquot", failing("close", EDQUOT), five_lines,
            "wordlist: write error: Disk quota exceeded\n", "exit 1"}),
    row_name<WriteFailure>);

// The fault-injecting build fails the Nth call of operator new; the program makes five, one
// per node, and all of them happen before anything is printed.
Launch failing_allocation(int n)
{
    Launch launch;
    launch.program = WORDLIST_FAIL_ALLOC;
    launch.env = {"WORDLIST_FAIL_ALLOC=" + std::to_string(n)};
    return launch;
}

class OutOfMemory : public testing::TestWithParam<int> {};

TEST_P(OutOfMemory, IsReportedWithNothingPrinted)
{
    const Outcome outcome = run(failing_allocation(GetParam()));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "wordlist: memory exhausted\n");
    EXPECT_EQ(outcome.err_writes, 1U);
    EXPECT_EQ(outcome.end, "exit 1");
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, OutOfMemory, testing::Range(1, 6), [](const testing::TestParamInfo<int>& row) {
        return "allocation_" + std::to_string(row.param);
    });

TEST(OutOfMemory, FaultBuildRunsNormallyWhenNoneOfTheFiveAllocationsFails)
{
    const Outcome outcome = run(failing_allocation(6));
    EXPECT_EQ(outcome.out, five_lines);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.end, "exit 0");
}

} // namespace
