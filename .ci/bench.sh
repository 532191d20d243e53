# SPDX-License-Identifier: MIT
# The bench stage: the release's start-up order still places what runs as the program starts,
# on this machine's x86-64 level and each one below it; the start-up benchmark, briefly: it runs
# and checks every contender's output, as this machine runs and as the lowest x86-64 level does.

stage_needs=(build release test bench)

stage_bench() {
    bench/order-symbols --check
    bench/startup --rounds 3
    bench/startup --rounds 3 --level x86-64-v1
}
