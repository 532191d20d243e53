/* SPDX-License-Identifier: MIT */
/* spawn ROUNDS COMMAND [ARG...] [-- COMMAND [ARG...]]...

   Runs each command once per round, in an order shuffled anew every round, with standard input
   and output on /dev/null: drift in the machine's speed then touches every command alike, and
   no command always runs straight after the same other one (whose leftovers in the caches
   would count against it). Every invocation shuffles in the same sequence, so reruns compare.
   Prints a line per run: the command's index, its wall time in nanoseconds and its peak
   resident set size in KiB. Fails if a run does not exit with status 0.

   Linked statically and kept tiny on purpose: the kernel counts the memory of the process that
   calls exec towards the child's peak, so this must stay below what it measures. It keeps its
   figures in a static array and prints them only once every run is over. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

enum { max_commands = 16, max_runs = 100000 };

static struct {
    int index;
    long long wall_ns;
    long peak_rss_kib;
} runs[max_runs];

static long long nanoseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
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
    const long rounds = argc > 2 ? strtol(argv[1], NULL, 10) : 0;
    if (count == 0 || i < argc || rounds < 1 || rounds * count > max_runs) {
        fprintf(stderr, "usage: spawn ROUNDS COMMAND [ARG...] [-- COMMAND [ARG...]]...\n"
                        "(at most %d commands and %d runs in all)\n", max_commands, max_runs);
        return 2;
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
        runs[run].peak_rss_kib = usage.ru_maxrss;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "spawn: %s did not exit with status 0 (wait status %d)\n",
                    command[0], status);
            return 1;
        }
    }
    for (long run = 0; run < rounds * count; ++run) {
        printf("%d %lld %ld\n", runs[run].index, runs[run].wall_ns, runs[run].peak_rss_kib);
    }
    return 0;
}
