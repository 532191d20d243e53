# SPDX-License-Identifier: MIT
# The piuparts stage: the amd64 package, as sbuild builds it on each of the stage's releases,
# installed, removed and purged by piuparts in a clean system of each; and each release's build
# through the system's upgrade to the next release, then that one's build over it, leaving nothing
# behind.

stage_needs=(packages chroots)

# piuparts_system TARBALL RELEASE: piuparts's base system of Debian RELEASE, minbase with
# eatmydata, as piuparts bootstraps its own; gzip, as piuparts 1.1.7 unpacks it with tar -z.
piuparts_system() {
    mmdebstrap --variant=minbase --include=eatmydata "$2" "$1" "$(debian_archive)"
}

# piuparts_base RELEASE: prints the path of piuparts_system's RELEASE system, in CI's cache.
piuparts_base() { cached_tarball piuparts "$1" tar.gz piuparts_system "$1"; }

# piuparts_run NAME ARGUMENT...: piuparts with the ARGUMENTs, with the scripts and flags of
# Debian's QA but that files left after the purge fail, as in its strict profile, and the
# archive CI reaches as its mirror. Its log is build/piuparts/NAME.log.
piuparts_run() {
    local name=$1 log=build/piuparts/$1.log start=$SECONDS
    shift
    # Debian 13's apt leaves debconf's directory for the scripts it extracts, whoever installs
    # what; piuparts 1.1.7 predates it.
    piuparts --scriptsdir "$scratch/piuparts/scripts" --allow-database \
        --ignore=/var/cache/debconf/tmp.ci/ --mirror "$(debian_archive) main" --log-file="$log" \
        "$@" > /dev/null 2>&1 || {
        # Its errors, each with the lines it continues on (the files left, say).
        awk '/^[0-9]+m[0-9.]+s / { shown = / ERROR: / } shown' "$log"
        say "piuparts: $name failed (all in $log)"
        return 1
    }
    say "piuparts: $name passed in $((SECONDS - start)) s"
}

# The builds and the base systems at once, then the piuparts runs at once: most of a run is apt
# and dpkg waiting on the disk and the archive.
stage_piuparts() {
    builder_workspace
    read_package_names
    local dir=$scratch/piuparts release pids=()
    rm -rf build/piuparts
    mkdir -p build/piuparts "$dir"
    # QA's scripts but the two that divert /bin/sync, which Debian 13's merged /usr ships as
    # /usr/bin/sync, so that debsums finds it replaced; eatmydata makes sync cost nothing.
    cp -a /etc/piuparts/scripts "$dir/scripts"
    rm "$dir/scripts/post_setup_force-unsafe-io" "$dir/scripts/post_distupgrade_force-unsafe-io"
    sbuild_source piuparts/source
    local list releases
    list=$(releases_with piuparts)
    mapfile -t releases <<< "$list"
    for release in "${releases[@]}"; do
        sbuild_package "$release" amd64 piuparts/source "piuparts/$release" &
        pids+=($!)
        piuparts_base "$release" > /dev/null &
        pids+=($!)
    done
    wait_all "${pids[@]}"
    local deb=${debian_name}_${debian_version}_amd64.deb i from to repo
    local -A base
    for release in "${releases[@]}"; do base[$release]=$(piuparts_base "$release"); done

    pids=()
    for release in "${releases[@]}"; do
        piuparts_run "$release" --distribution="$release" --basetgz="${base[$release]}" \
            "build/piuparts/$release/$deb" &
        pids+=($!)
    done
    for ((i = 1; i < ${#releases[@]}; i++)); do
        from=${releases[i - 1]} to=${releases[i]}
        # The older release's build where apt finds it, as the archive's package is before an
        # upgrade.
        repo=$dir/repo-$from
        mkdir "$repo"
        cp "build/piuparts/$from/$deb" "$repo"
        (cd "$repo" && dpkg-scanpackages --multiversion . > Packages 2> /dev/null)
        piuparts_run "$from-to-$to" --distribution="$from" --distribution="$to" \
            --basetgz="${base[$from]}" --bindmount="$repo" \
            --extra-repo="deb [trusted=yes] file://$repo ./" "build/piuparts/$to/$deb" &
        pids+=($!)
    done
    wait_all "${pids[@]}"
    # The builds are one version: apt must have put the newer release's over the older's, not
    # kept the older's.
    for ((i = 1; i < ${#releases[@]}; i++)); do
        from=${releases[i - 1]} to=${releases[i]}
        grep -qF "Unpacking $debian_name ($debian_version) over ($debian_version)" \
            "build/piuparts/$from-to-$to.log" || {
            say "piuparts: the upgrade to $to did not install $to's build over $from's"
            return 1
        }
    done
}
