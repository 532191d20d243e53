// SPDX-License-Identifier: MIT
// Runs a program under test as a process, with its standard streams connected as a case needs,
// and collects the exact bytes it writes and how it ends.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

// The program's whole output, as tests/expected-output holds it.
const std::string& five_lines();

// A run's output is read up to this size; a program that writes more is killed and the test
// fails, so that one printing forever cannot exhaust the test's memory or the disk.
constexpr std::size_t output_limit = 1 << 20;

enum class Input : unsigned char { dev_null, closed, text };

enum class Output : unsigned char {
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
    bool needs_seccomp = false;        // the launcher filters system calls, as fail_syscall does
    const char* program = WORDLIST_PROGRAM;
    bool memcheck = true; // under valgrind's memcheck where the suite runs so; not a tool's probe
    // memcheck counts every heap block left unfreed as an error; a program that a signal ends
    // frees nothing, so its launch checks memory errors alone.
    bool check_leaks = true;
    std::vector<std::string> args;
    // The program's whole environment: none of the test's own is passed on, so that whoever runs
    // the suite (their locale, LANGUAGE, LD_PRELOAD, TMPDIR) cannot change what a case sees.
    std::vector<std::string> env;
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

// Runs the program as the launch says, and waits for it to end. It gets the three streams the
// launch gives it and no other descriptor, no blocked signals, umask 022 and the launch's
// environment, whatever the test itself was started with.
Outcome run(const Launch& launch);

// How `run` reports a program ended by the signal.
std::string killed_by(int signal_number);

// Why a launcher cannot filter system calls here, as fail_syscall --check reports it (the kernel
// or an emulator refusing seccomp, or an architecture it does not know); empty where it can.
// Asked once, the first time.
const std::string& seccomp_refusal();

// A directory of the test's own, removed with all it holds when it goes out of scope.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ScratchDirectory(ScratchDirectory&&) = delete;
    ScratchDirectory& operator=(ScratchDirectory&&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_ = testing::TempDir() + "wordlist-XXXXXX";
};

// A row of a table whose cases differ only in how the program is launched.
struct NamedLaunch {
    const char* name = "";
    Launch launch;
};

void PrintTo(const NamedLaunch& row, std::ostream* os);

// Names each case of a table by its row's name.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& row)
{
    return row.param.name;
}

} // namespace harness
