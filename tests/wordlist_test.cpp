// SPDX-License-Identifier: MIT
// The program's behaviour, case by case: each table runs the built program as a process (see
// harness.hpp) and checks the exact bytes it writes and how it ends.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace harness;

// Arguments, standard input, the environment and the kind of file standard output is:
// none of them changes what the program prints or how it ends.
class PrintsTheFiveWords : public testing::TestWithParam<NamedLaunch> {};

TEST_P(PrintsTheFiveWords, AndNothingElse)
{
    const Outcome outcome = run(GetParam().launch);
    EXPECT_EQ(outcome.out, five_lines());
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

Launch with_env(std::vector<std::string> env)
{
    Launch launch;
    launch.env = std::move(env);
    return launch;
}

Launch with_output(Output output)
{
    Launch launch;
    launch.output = output;
    return launch;
}

INSTANTIATE_TEST_SUITE_P(Variants, PrintsTheFiveWords,
    testing::Values(NamedLaunch{"plain_run", Launch{}},
        NamedLaunch{"output_to_a_file", with_output(Output::file)},
        NamedLaunch{"options", with_args({"--help", "--version", "-n", "-"})},
        NamedLaunch{"empty_and_odd_arguments", with_args({"", " ", "six\nseven", "\xff"})},
        NamedLaunch{"ten_thousand_arguments", with_args(std::vector<std::string>(10000, "x"))},
        NamedLaunch{"closed_input", with_input(Input::closed)},
        NamedLaunch{"input_with_text", with_input(Input::text)},
        NamedLaunch{"desktop_environment",
            with_env({"HOME=/home/user", "PATH=/usr/local/bin:/usr/bin:/bin", "SHELL=/bin/bash",
                "TERM=xterm-256color", "LANG=en_US.UTF-8", "LANGUAGE=en_US:en",
                "XDG_SESSION_TYPE=wayland"})},
        NamedLaunch{"posix_settings", with_env({"POSIXLY_CORRECT=1", "TZ=Pacific/Chatham"})}),
    row_name<NamedLaunch>);

// The program's messages are the same in every locale: it never takes one from the
// environment. The locale it is run in is German, made by localedef into the build directory
// that LOCPATH names (CTest's german_locale, before these tests), so that neither root nor an
// installed locale is needed; a program that read the environment (setlocale(LC_ALL, "")) would
// print its reasons in German there. Each row is the program's whole environment, so the test's
// own LANGUAGE or LANG cannot outrank it.
class InAnotherLocale : public testing::TestWithParam<NamedLaunch> {
protected:
    void SetUp() override
    {
        if (access(GERMAN_LOCALE_DIRECTORY "/de_DE.UTF-8", R_OK) != 0) {
            GTEST_SKIP() << "no locale in " GERMAN_LOCALE_DIRECTORY ": CTest's german_locale makes "
                            "it before these tests";
        }
        // The locale is only of use if it translates the reason the tests look at: a program
        // that takes its locale from the row's environment must print it in German.
        Launch probe = in_locale(Output::pipe);
        probe.program = LOCALE_REASON_PROGRAM;
        const Outcome reason = run(probe);
        if (reason.out.empty()) {
            GTEST_SKIP() << "the locale made by localedef does not load (" << reason.end
                         << "): " << reason.err;
        }
        if (reason.out == std::string(std::strerror(ENOSPC)) + "\n") {
            GTEST_SKIP() << "the C library has no German messages (Debian: install libc-l10n)";
        }
    }

    static Launch in_locale(Output output)
    {
        Launch launch = GetParam().launch;
        launch.output = output;
        launch.env.emplace_back("LOCPATH=" GERMAN_LOCALE_DIRECTORY);
        return launch;
    }
};

TEST_P(InAnotherLocale, OutputAndMessagesStayTheSame)
{
    const Outcome printed = run(in_locale(Output::pipe));
    EXPECT_EQ(printed.out, five_lines());
    EXPECT_EQ(printed.end, "exit 0");
    const Outcome failed = run(in_locale(Output::dev_full));
    EXPECT_EQ(failed.err, "wordlist: write error: No space left on device\n");
    EXPECT_EQ(failed.end, "exit 1");
}

INSTANTIATE_TEST_SUITE_P(Settings, InAnotherLocale,
    testing::Values(NamedLaunch{"lc_all", with_env({"LC_ALL=de_DE.UTF-8"})},
        NamedLaunch{"lang", with_env({"LANG=de_DE.UTF-8"})},
        NamedLaunch{"lc_messages", with_env({"LC_MESSAGES=de_DE.UTF-8"})},
        NamedLaunch{"language_list", with_env({"LANG=de_DE.UTF-8", "LANGUAGE=de:fr"})}),
    row_name<NamedLaunch>);

TEST(Flushing, EachLineReachesTheSystemInAWriteOfItsOwn)
{
    const Outcome outcome = run(with_output(Output::records));
    std::vector<std::string> lines;
    std::istringstream text(five_lines());
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line + "\n");
    }
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(outcome.records, lines);
    EXPECT_EQ(outcome.end, "exit 0");
}

// A failed write, or a close of standard output that reports a write the system could not
// complete, stops the program with one diagnostic, sent in a single write, and status 1; only a
// reader that has gone away with SIGPIPE at its default action ends it by that signal, silently.
struct WriteFailure {
    const char* name = "";
    Launch launch;
    std::string out;
    std::string err;
    std::string end;
};

void PrintTo(const WriteFailure& row, std::ostream* os) { *os << row.name; }

// Runs the row's launch and checks its output, its diagnostic (in one write, if any) and its end.
void expect_outcome(const WriteFailure& expected)
{
    if (expected.launch.needs_seccomp && !seccomp_refusal().empty()) {
        GTEST_SKIP() << "fail_syscall cannot filter system calls here: " << seccomp_refusal();
    }
    const Outcome outcome = run(expected.launch);
    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, expected.err);
    EXPECT_EQ(outcome.err_writes, expected.err.empty() ? 0U : 1U);
    EXPECT_EQ(outcome.end, expected.end);
}

class WriteFailures : public testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailures, AreReported) { expect_outcome(GetParam()); }

Launch broken_pipe(bool ignore_sigpipe)
{
    Launch launch = with_output(Output::broken_pipe);
    launch.ignore_sigpipe = ignore_sigpipe;
    launch.check_leaks = ignore_sigpipe; // SIGPIPE at its default action ends it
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
    launch.launcher = {FAIL_SYSCALL_PROGRAM, call, std::to_string(error)};
    launch.needs_seccomp = true;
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
        WriteFailure{"close_fails_with_eio", failing("close", EIO), five_lines(),
            "wordlist: write error: Input/output error\n", "exit 1"},
        WriteFailure{"close_fails_with_edquot", failing("close", EDQUOT), five_lines(),
            "wordlist: write error: Disk quota exceeded\n", "exit 1"}),
    row_name<WriteFailure>);

// The program with each std::endl replaced by '\n', as a learner might edit it, so that its
// lines stay in the C library's buffer until the end: they must still reach standard output
// before it is closed, and a write that fails then must be reported.
Launch unflushed(Launch launch)
{
    launch.program = UNFLUSHED_PROGRAM;
    return launch;
}

class UnflushedLines : public testing::TestWithParam<WriteFailure> {};

TEST_P(UnflushedLines, AreWrittenBeforeTheOutputIsClosed) { expect_outcome(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Edits, UnflushedLines,
    testing::Values(WriteFailure{"to_a_pipe", unflushed({}), five_lines(), "", "exit 0"},
        WriteFailure{"to_a_file", unflushed(with_output(Output::file)), five_lines(), "", "exit 0"},
        WriteFailure{"dev_full", unflushed(with_output(Output::dev_full)), "",
            "wordlist: write error: No space left on device\n", "exit 1"},
        WriteFailure{"file_full_after_two_lines", unflushed(file_limited_to(8)), "one\ntwo\n",
            "wordlist: write error: File too large\n", "exit 1"},
        WriteFailure{"close_fails_with_eio", unflushed(failing("close", EIO)), five_lines(),
            "wordlist: write error: Input/output error\n", "exit 1"}),
    row_name<WriteFailure>);

// The fault-injecting build fails the Nth call of operator new; the program makes five, one
// per node, and all of them happen before anything is printed.
Launch failing_allocation(int n)
{
    Launch launch;
    launch.program = FAIL_ALLOC_PROGRAM;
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
    EXPECT_EQ(outcome.out, five_lines());
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.end, "exit 0");
}

} // namespace
