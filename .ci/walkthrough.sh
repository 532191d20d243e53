# SPDX-License-Identifier: MIT
# The walkthrough stage: the walkthrough preset, the program's run traced under gdb into its
# step-by-step page and the page tested in Chromium; without gdb, configure stops, saying how to
# install it.

needs build walkthrough

stage_walkthrough() {
    cmake --workflow --preset walkthrough
    local missing=$scratch/walkthrough-no-gdb log=$scratch/walkthrough-no-gdb.log said
    if cmake --preset walkthrough -B "$missing" -DWORDLIST_GDB="$missing/gdb" > "$log" 2>&1; then
        say "the walkthrough configured with a gdb that is not there"
        return 1
    fi
    said=$(tr -s ' \n' '  ' < "$log") # CMake wraps the lines of its messages
    if [[ $said != *"WORDLIST_GDB is $missing/gdb, which is not there"* ||
        $said != *"sed -n 's/^walkthrough: //p' prerequisites.txt"* ]]; then
        cat "$log"
        say "the walkthrough's configure did not say that gdb is missing, and how to install it"
        return 1
    fi
    say "the walkthrough's page is build/walkthrough/index.html"
}
