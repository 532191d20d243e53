# SPDX-License-Identifier: MIT
# The bench stage: the start-up benchmark, briefly: it runs and checks every contender's output.

needs build release test bench

stage_bench() {
    bench/startup --rounds 3
}

