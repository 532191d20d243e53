# SPDX-License-Identifier: MIT
# The piuparts stage: the amd64 package, as sbuild builds it on Debian 12 and 13, installed,
# removed and purged by piuparts in clean Debian 12 and 13 systems; and Debian 12's
# build through the system's upgrade to 13, then 13's build over it, leaving nothing behind.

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

# The builds and the base systems at once, then the three piuparts runs at once: most of a run is
# apt and dpkg waiting on the disk and the archive.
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
    for release in bookworm trixie; do
        sbuild_package "$release" amd64 piuparts/source "piuparts/$release" &
        pids+=($!)
        piuparts_base "$release" > /dev/null &
        pids+=($!)
    done
    wait_all "${pids[@]}"
    local bookworm trixie deb=${debian_name}_${debian_version}_amd64.deb
    bookworm=$(piuparts_base bookworm)
    trixie=$(piuparts_base trixie)

    # Debian 12's build where apt finds it, as the archive's package is before an upgrade.
    local repo=$dir/repo
    mkdir "$repo"
    cp "build/piuparts/bookworm/$deb" "$repo"
    (cd "$repo" && dpkg-scanpackages --multiversion . > Packages 2> /dev/null)

    pids=()
    piuparts_run bookworm --distribution=bookworm --basetgz="$bookworm" \
        "build/piuparts/bookworm/$deb" &
    pids+=($!)
    piuparts_run trixie --distribution=trixie --basetgz="$trixie" "build/piuparts/trixie/$deb" &
    pids+=($!)
    piuparts_run upgrade --distribution=bookworm --distribution=trixie --basetgz="$bookworm" \
        --bindmount="$repo" --extra-repo="deb [trusted=yes] file://$repo ./" \
        "build/piuparts/trixie/$deb" &
    pids+=($!)
    wait_all "${pids[@]}"
    # Both builds are one version: apt must have put Debian 13's over 12's, not kept 12's.
    grep -qF "Unpacking $debian_name ($debian_version) over ($debian_version)" \
        build/piuparts/upgrade.log || {
        say "piuparts: the upgrade did not install Debian 13's build over Debian 12's"
        return 1
    }
}
