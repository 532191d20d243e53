/* SPDX-License-Identifier: MIT */
/* spawn ROUNDS COMMAND [ARG...] [-- COMMAND [ARG...]]...
   spawn peak COMMAND [ARG...] [-- COMMAND [ARG...]]...

   Runs each command once per round, in an order shuffled anew every round, with standard input
   and output on /dev/null: drift in the machine's speed then touches every command alike, and
   no command always runs straight after the same other one (whose leftovers in the caches
   would count against it). Every invocation shuffles in the same sequence, so reruns compare.
   Prints a line per run: the command's index, its wall time in nanoseconds and the minor page
   faults it took. Fails if a run does not exit with status 0.

   With "peak" instead of a number of rounds, runs each command once, stopped by ptrace as it
   exits, and prints a line per command: its index and its own peak resident set size in KiB
   (VmHWM, read from /proc just before its memory goes). The peak that wait4 reports also counts
   what the child took over from this process before its exec, so it is not used.

   It keeps its figures in a static array and prints them only once every run is over. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

extern char **environ;

enum { max_commands = 16, max_runs = 100000 };

static struct {
    int index;
    long long wall_ns;
    long minor_faults;
} runs[max_runs];

static long long nanoseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* The peak resident set size of the stopped process PID, in KiB, or -1. */
static long peak_kib(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *status = fopen(path, "r");
    if (status == NULL) {
        return -1;
    }
    char line[256];
    long peak = -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (sscanf(line, "VmHWM: %ld kB", &peak) == 1) {
            break;
        }
    }
    fclose(status);
    return peak;
}

/* Runs COMMAND once, with standard input and output on /dev/null, stops it as it exits and
   returns its peak, or -1. */
static long run_for_peak(char **command)
{
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execve(command[0], command, environ);
        _exit(127);
    }
    int status;
    long peak = -1;
    waitpid(pid, &status, 0); /* stopped by SIGTRAP once exec has succeeded */
    ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int signal_to_pass = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak = peak_kib(pid);
        } else {
            signal_to_pass = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, NULL, (void *)(long)signal_to_pass);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

int main(int argc, char **argv)
{
    char **commands[max_commands];
    int count = 0;
    int i = 2;
    for (; i < argc && count < max_commands; ++i) {
        commands[count++] = &argv[i];
        while (i < argc && strcmp(argv[i], "--") != 0) {
            ++i;
        }
        if (i < argc) {
            argv[i] = NULL; /* ends this command's argument vector */
        }
    }
    const int peak = argc > 2 && strcmp(argv[1], "peak") == 0;
    const long rounds = peak ? 1 : argc > 2 ? strtol(argv[1], NULL, 10) : 0;
    if (count == 0 || i < argc || rounds < 1 || rounds * count > max_runs) {
        fprintf(stderr, "usage: spawn ROUNDS|peak COMMAND [ARG...] [-- COMMAND [ARG...]]...\n"
                        "(at most %d commands and %d runs in all)\n", max_commands, max_runs);
        return 2;
    }
    if (peak) {
        for (int k = 0; k < count; ++k) {
            const long kib = run_for_peak(commands[k]);
            if (kib < 0) {
                fprintf(stderr, "spawn: %s: no peak (it did not run, or not to status 0)\n",
                        commands[k][0]);
                return 1;
            }
            printf("%d %ld\n", k, kib);
        }
        return 0;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    int order[max_commands];
    unsigned shuffle_state = 1;
    for (long run = 0; run < rounds * count; ++run) {
        const int slot = (int)(run % count);
        if (slot == 0) { /* a new round: Fisher-Yates shuffle */
            for (int k = 0; k < count; ++k) {
                order[k] = k;
            }
            for (int k = count - 1; k > 0; --k) {
                const int j = rand_r(&shuffle_state) % (k + 1);
                const int kept = order[k];
                order[k] = order[j];
                order[j] = kept;
            }
        }
        runs[run].index = order[slot];
        char **command = commands[order[slot]];
        pid_t pid;
        int status;
        struct rusage usage;
        const long long start = nanoseconds();
        const int error = posix_spawn(&pid, command[0], &actions, NULL, command, environ);
        if (error != 0) {
            fprintf(stderr, "spawn: %s: %s\n", command[0], strerror(error));
            return 1;
        }
        if (wait4(pid, &status, 0, &usage) != pid) {
            perror("spawn: wait4");
            return 1;
        }
        runs[run].wall_ns = nanoseconds() - start;
        runs[run].minor_faults = usage.ru_minflt;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "spawn: %s did not exit with status 0 (wait status %d)\n",
                    command[0], status);
            return 1;
        }
    }
    for (long run = 0; run < rounds * count; ++run) {
        printf("%d %lld %ld\n", runs[run].index, runs[run].wall_ns, runs[run].minor_faults);
    }
    return 0;
}
