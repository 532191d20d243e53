# SPDX-License-Identifier: MIT
# The testing stage: every stage before the first root stage, inside a Debian root of the release
# that the list of releases gives it; and the documents' install lines on a fresh system of that
# release; not run by default, as Debian testing changes daily.

stage_needs=(chroots)

# The lintian tags that Debian testing's lintian names for what Debian 12, where the package is
# built too, still needs; accepted in testing's root alone, as Debian 12's and 13's lintian know
# two of them not, and would name an override of them.
testing_lintian_accepted=(
    # Debian 12's debhelper (13.11) has 13 as its highest stable compat level.
    package-uses-old-debhelper-compat-version
    # Debian 12's lintian asks for the field (recommended-field Priority).
    redundant-priority-optional-field
    # Debian 12's dpkg (1.21) runs the binary targets as root where the field is missing, and its
    # lintian says so (silent-on-rules-requiring-root).
    redundant-rules-requires-root-no-field
)

# install_lines SUITE: the documents' lines that install groups of prerequisites.txt (and
# docs/walkthrough.md's, for the run on i386), typed as a newcomer on a fresh Debian SUITE system
# types them, with apt simulating the installs: every package they name resolves there, by the
# name SUITE gives it (the docs stage installs them on its releases, and SUITE's root holds every
# group).
install_lines() {
    local suite=$1 root=$scratch/newcomer-$1 log=build/ci/$1-install-lines.log lines
    lines=$(awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 }
        inside && /^sudo (apt-get satisfy|dpkg --add-architecture) /' "${documents[@]}" \
        docs/walkthrough.md)
    [[ -n $lines ]] || { say "the documents have no apt-get satisfy lines"; return 1; }
    fresh_root "$suite" "$root"
    echo 'APT::Get::Simulate "true";' > "$root/etc/apt/apt.conf.d/99simulate"
    mkdir -p "$root/home/newcomer/wordlist" build/ci
    cp prerequisites.txt "$root/home/newcomer/wordlist/"
    printf 'set -e\ncd ~/wordlist\nsudo apt-get update\n%s\n' "$lines" \
        > "$root/home/newcomer/install-lines.sh"
    in_root "$root" runuser -u newcomer -- env -i HOME=/home/newcomer USER=newcomer \
        PATH=/usr/local/bin:/usr/bin:/bin LANG=en_US.UTF-8 bash -x /home/newcomer/install-lines.sh \
        < /dev/null > "$log" 2>&1 || {
        tail -40 "$log"
        say "Debian $suite: an install line of the documents failed (all in $log)"
        return 1
    }
    nothing_mounted_under "$root"
    rm -rf "$root"
    say "Debian $suite: the documents' $(wc -l <<< "$lines") install lines resolve"
}

stage_testing() {
    local suite
    suite=$(root_release "$current_stage")
    install_lines "$suite"
    stages_in_root "$suite" "${testing_lintian_accepted[@]}"
}
