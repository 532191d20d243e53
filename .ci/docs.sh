# SPDX-License-Identifier: MIT
# The docs stage: the documents a newcomer reads followed as a newcomer follows them, on a fresh
# minimal system of each of its releases: every shell block, in order, in one clone, sbuild and
# autopkgtest in clean chroots among them; then what they made.

stage_needs=(chroots)

# The shell blocks of the documents (those fenced as ```sh) as one script, each command of them
# (a line, with the lines its backslashes continue) stopping the script where it fails, and
# ADDRESS, the address a newcomer clones from, standing for ADDRESS.
walk_script() {
    local address=$1
    echo 'walk_failed() { echo "walk: failed: $*" >&2; exit 1; }'
    echo 'cd ~'
    awk -v address="$address" -v quote="'" '
        FNR == 1 { block = 0 }
        /^```sh$/ { inside = 1; block++; next }
        /^```/ { inside = 0; next }
        !inside { next }
        {
            gsub(/ADDRESS/, address)
            command = command $0 "\n"
            line = $0
            sub(/^ +/, shown == "" ? "" : " ", line)
            sub(/ *\\$/, "", line)
            shown = shown line
            if (/\\$/) { next }
            where = FILENAME ", block " block
            gsub(quote, quote "\\" quote quote, shown)
            printf "echo %s: %s%s\n", quote "walk: " where, shown, quote
            printf "{ %s} || walk_failed \"%s\"\n", command, where
            command = shown = ""
        }' "${documents[@]}"
}

# What the documents' commands leave, checked where they leave it, in the clone: the tree as
# git has it; a source package of the commit's files only (less the .git* files dpkg-source
# leaves out); sbuild's native build with the suite run; its cross build with the suite built,
# and not run, with no emulator, its program printing the five lines under qemu-user and
# hardened as Debian builds it; not one lintian tag on the source package or on the last .debs
# built, sbuild's; and the clean-up command taking away what a run of CI makes.
walk_checks() {
    echo 'lintian() { command lintian "$@"; }'
    declare -f say lintian_clean hardened
    declare -p suite_built_line suite_passed_line suite_unrun_line
    # What the source package's files are named for, the parent directory holding them all.
    printf 'packages=../%s\n' "$debian_name"
    cat << 'EOF'
echo 'walk: what the documents made'
[ -z "$(git status --porcelain)" ] || walk_failed "git status is not clean: $(git status --short)"
tar -tf "$packages"_*.tar.* | grep -v '/$' | sed 's|^[^/]*/||' | sort > ~/packed
git ls-files | grep -v '^\.git' | sort | diff - ~/packed ||
    walk_failed "the source package holds other files than the commit's"
grep -Eq "$suite_passed_line" "$packages"_*_"$(dpkg --print-architecture)".build ||
    walk_failed "sbuild did not run the suite"
grep -Eq "$suite_built_line" "$packages"_*_arm64.build &&
    grep -Eq "$suite_unrun_line" "$packages"_*_arm64.build ||
    walk_failed "sbuild's arm64 cross build did not build the suite and say it left it unrun"
rm -rf ~/arm64 && dpkg-deb -x "$packages"_*_arm64.deb ~/arm64
qemu-aarch64 -L /usr/aarch64-linux-gnu ~/arm64/usr/bin/wordlist | cmp - tests/expected-output ||
    walk_failed "the arm64 .deb's program does not print the five lines"
hardened ~/arm64/usr/bin/wordlist arm64 || walk_failed "the arm64 .deb's program is not hardened"
for arch in "$(dpkg --print-architecture)" arm64; do
    lintian_clean "$packages"_*.dsc "$packages"*_"$arch".deb ||
        walk_failed "lintian finds tags in the source package or the $arch packages"
done
echo 'walk: what a run of CI makes, and the clean-up command taking it away'
sudo bash -c 'source .ci/lib.sh && builder_account && mkdir -p "$cache/sbuild" &&
    touch "$cache/sbuild/chroot.tar.zst"' || walk_failed "CI's account and cache not made"
sudo bash .ci/run clean || walk_failed "the clean-up command failed"
! id builder > /dev/null 2>&1 && [ ! -e /home/builder ] && [ ! -e /var/cache/wordlist-ci ] ||
    walk_failed "the clean-up command left the builder account or CI's cache"
EOF
}

# What a command may print that the project cannot prevent: autopkgtest extracts the source
# package, which a newcomer's build leaves unsigned (dpkg-buildpackage --no-sign); piuparts purges
# with dpkg after apt-get has removed the package, which leaves nothing to purge of one that has
# no conffiles; Debian 12's mmdebstrap runs dpkg as a user namespace's root, whom the newcomer's
# home (0700) keeps out of the configuration file dpkg looks for there (docs/packaging.md).
not_the_projects() {
    printf '%s' 'dpkg-source: warning: extracting unsigned source package' \
        "|dpkg: warning: failed to open configuration file '/home/newcomer/\.dpkg\.cfg'" \
        " for reading: Permission denied" \
        "|dpkg: warning: ignoring request to remove $debian_name which isn't installed"
}

# walk SUITE: a newcomer on a fresh Debian SUITE system, with a desktop's environment and no
# standard input, runs the documents' shell blocks in order, which must neither fail nor print a
# warning. What they printed is kept in build/docs/SUITE.log.
walk() {
    local suite=$1 root=$scratch/newcomer-$1 log=build/docs/$1.log start=$SECONDS
    fresh_root "$suite" "$root"
    # The newcomer's own clone of the commit, as git serves only a repository of its user's.
    git clone --quiet --bare "$PWD" "$root/srv/wordlist.git"
    chown -R "$(stat -c %u:%g "$root/home/newcomer")" "$root/srv/wordlist.git"
    { walk_script /srv/wordlist.git && walk_checks; } > "$root/home/newcomer/walk.sh"
    in_root "$root" runuser -u newcomer -- env -i HOME=/home/newcomer USER=newcomer \
        LOGNAME=newcomer SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin:/usr/games \
        LANG=en_US.UTF-8 LANGUAGE=en_US:en TERM=xterm-256color \
        bash /home/newcomer/walk.sh < /dev/null > "$log" 2>&1 ||
        { tail -40 "$log"; say "Debian $suite: a command of the documents failed"; return 1; }
    if grep -inE '(^|[^_[:alnum:]])warning([^_[:alnum:]]|$)|^W: ' "$log" |
        grep -vE "^[0-9]+: *($(not_the_projects))"; then
        say "Debian $suite: the documents' commands printed warnings (above; all in $log)"
        return 1
    fi
    nothing_mounted_under "$root"
    rm -rf "$root"
    say "Debian $suite: the documents' commands work, in $((SECONDS - start)) s"
}

# The releases at once: most of a walk is waiting for downloads, builds and tests one at a time.
stage_docs() {
    read_debian_names
    mkdir -p build/docs
    local suites suite pids=()
    suites=$(releases_with docs)
    for suite in $suites; do
        walk "$suite" &
        pids+=($!)
    done
    wait_all "${pids[@]}"
}
