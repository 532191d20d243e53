# SPDX-License-Identifier: MIT
# The walkthrough stage: the walkthrough-tests preset (the fixtures traced under gdb and memcheck,
# the traces tested, and the pages tested in Chromium, Firefox and WebKit); the learner's
# walkthrough preset on main.cpp edited into each fixture, which passes and says what the
# fixture's run did; and, without gdb, configure stops, saying how to install it, as the tests'
# configure does without Firefox.

stage_needs=(build walkthrough walkthrough-tests walkthrough-i386 walkthrough-s390x)

stage_walkthrough() {
    cmake --workflow --preset walkthrough-tests
    learner_edits
    configure_refuses walkthrough GDB gdb walkthrough
    configure_refuses walkthrough-tests FIREFOX firefox-esr walkthrough-tests
    say "the walkthrough's page is build/walkthrough-tests/index.html"
}

# configure_refuses PRESET VARIABLE PROGRAM GROUP: PRESET's configure, with WORDLIST_VARIABLE a
# PROGRAM that is not there, stops, saying so and how to install prerequisites.txt's GROUP.
configure_refuses() {
    local preset=$1 variable=$2 program=$3 group=$4
    local missing=$scratch/$preset-no-$program log=$scratch/$preset-no-$program.log said
    if cmake --preset "$preset" -B "$missing" -D"WORDLIST_$variable=$missing/$program" \
        > "$log" 2>&1; then
        say "the $preset preset configured with a $program that is not there"
        return 1
    fi
    said=$(tr -s ' \n' '  ' < "$log") # CMake wraps the lines of its messages
    if [[ $said != *"WORDLIST_$variable is $missing/$program, which is not there"* ||
        $said != *"sed -n 's/^$group: //p' prerequisites.txt"* ]]; then
        cat "$log"
        say "the $preset preset's configure did not say that $program is missing, and how to" \
            "install it"
        return 1
    fi
}

# learner_edits: in a copy of the checkout, each fixture made main.cpp in turn, as a learner's
# edit would, with the fixture's NAME.input as its standard input where it has one; the learner's
# command passes each time, its last lines name the page, and its trace ends as the fixture's own
# did, with the same output, the same findings and the same input read.
learner_edits() {
    local copy=$scratch/learner fixture name log input
    mkdir -p "$copy"
    git ls-files -z | tar -c --null -T - | tar -x -C "$copy"
    for fixture in walkthrough/fixtures/*.cpp; do
        name=$(basename "$fixture" .cpp)
        log=$scratch/learner-$name.log
        cp "$fixture" "$copy/main.cpp"
        input=(-u WORDLIST_WALKTHROUGH_INPUT)
        if [[ -f walkthrough/fixtures/$name.input ]]; then
            input=(WORDLIST_WALKTHROUGH_INPUT="walkthrough/fixtures/$name.input")
        fi
        if ! (cd "$copy" && env "${input[@]}" cmake --workflow --preset walkthrough) > "$log" 2>&1
        then
            cat "$log"
            say "the learner's command failed with main.cpp made the $name fixture"
            return 1
        fi
        if ! tail -n 3 "$log" | grep -q "^walkthrough: the page, [0-9]* steps: " ||
            ! tail -n 3 "$log" | grep -qF " steps: $copy/build/walkthrough/index.html"; then
            tail -n 5 "$log"
            say "the learner's command with the $name fixture does not end naming its page"
            return 1
        fi
        python3 walkthrough/tests/test_trace.py learner_edit "$copy/build/walkthrough/trace.json" \
            "build/walkthrough-tests/walkthrough/fixtures/$name/trace.json" "$log" ||
        {
            say "the learner's command with the $name fixture did not show what the fixture does"
            return 1
        }
    done
    say "the learner's command passed with main.cpp made each fixture"
}
