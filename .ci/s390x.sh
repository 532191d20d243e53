# SPDX-License-Identifier: MIT
# The s390x stage: the suite, every row, on an s390x kernel: Debian's own, big-endian, booted
# under qemu-system-s390x, where the seccomp rows that qemu-user skips run too.

stage_needs=(build test cross s390x)

# The guest's processors, a shard of the suite on each: one process runs a shard's rows, where
# ctest would start the test binary again for each.
s390x_processors=2
# Longer than the boot and the suite take, so that a guest that hangs cannot hold CI.
s390x_timeout=600

# s390x_packages TARBALL RELEASE: Debian RELEASE's s390x kernel, busybox and C library, with the
# C library's messages, unpacked, nothing installed.
s390x_packages() {
    mmdebstrap --variant=extract --architectures=s390x \
        --include=linux-image-s390x,busybox-static,libc-l10n,libstdc++6 \
        "$2" "$1" "$(debian_archive)"
}

# s390x_system DIRECTORY: s390x_packages's, of the build machine's release, from CI's cache, in
# DIRECTORY.
s390x_system() {
    local directory=$1 codename tarball
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    tarball=$(cached_tarball s390x "$codename" tar s390x_packages "$codename")
    mkdir -p "$directory"
    # The guest has the kernel's own /dev.
    tar -xf "$tarball" -C "$directory" --exclude=./dev
}

# s390x_module SYSTEM TREE NAME: the kernel module NAME from SYSTEM in TREE/modules, after the
# modules that its modinfo says it depends on, numbered in the order they load; uncompressed, as
# busybox's insmod takes it.
s390x_module() {
    local system=$1 tree=$2 name=$3 file dependency loaded
    if compgen -G "$tree/modules/*-$name.ko" > /dev/null; then return 0; fi
    file=$(find "$system/lib/modules" -name "$name.ko" -o -name "$name.ko.xz")
    [[ -n $file ]] || { say "the s390x kernel has no module $name"; return 1; }
    for dependency in $(xzcat -f "$file" | tr '\0' '\n' | sed -n 's/^depends=//p' | tr , ' '); do
        s390x_module "$system" "$tree" "$dependency"
    done
    loaded=$(find "$tree/modules" -name '*.ko' | wc -l)
    xzcat -f "$file" > "$tree/modules/$(printf %02d $((loaded + 1)))-$name.ko"
}

# s390x_initramfs SYSTEM TREE: in TREE, what the guest runs: the init, busybox, the C library,
# its messages and the modules of 9p from SYSTEM, and the suite's programs, expected output and
# German locale (made big-endian by the dev-s390x workflow) at the paths compiled into it.
s390x_initramfs() {
    local system=$1 tree=$2
    mkdir -p "$tree"/{proc,dev,tmp,results,modules}
    chmod 1777 "$tree/tmp"
    (cd "$system" && cp -a --parents bin/busybox lib/ld64.so.1 lib/s390x-linux-gnu \
        usr/lib/s390x-linux-gnu/libstdc++.so.6* usr/share/locale/*/LC_MESSAGES/libc.mo "$tree")
    ln -s busybox "$tree/bin/sh"
    # 9p brings the results back.
    s390x_module "$system" "$tree" 9p
    s390x_module "$system" "$tree" 9pnet_virtio
    local build=$PWD/build/dev-s390x
    cp -r --parents "$build/wordlist" \
        "$build"/tests/{wordlist_tests,fail_alloc,unflushed,fail_syscall,locale_reason,locale} \
        "$expected" "$tree"
    echo "$build/tests/wordlist_tests" > "$tree/suite"
    install -m 0755 .ci/s390x-init "$tree/init"
}

stage_s390x() {
    cmake --workflow --preset dev-s390x
    only_expected_skips build/dev-s390x "$qemu_user_skips"
    local dir=$scratch/s390x
    local system=$dir/system tree=$dir/initramfs results=$dir/results console=$dir/console.log
    s390x_system "$system"
    s390x_initramfs "$system" "$tree"
    (cd "$tree" && find . | cpio --quiet -o -H newc -R 0:0) > "$dir/initramfs.cpio"
    mkdir "$results"

    # A panic (init failing) ends the guest at once, as -no-reboot makes its reboot qemu's exit.
    # --foreground keeps qemu in the run's process group, so that an interrupted run ends it too.
    local status=0
    timeout --foreground --kill-after=10 "$s390x_timeout" qemu-system-s390x -M s390-ccw-virtio \
        -smp "$s390x_processors" -m 1024 -nographic -no-reboot \
        -kernel "$(echo "$system"/boot/vmlinuz-*)" -initrd "$dir/initramfs.cpio" \
        -append "console=ttysclp0 quiet panic=-1" \
        -fsdev local,id=results,path="$results",security_model=none \
        -device virtio-9p-ccw,fsdev=results,mount_tag=results \
        < /dev/null > "$console" 2>&1 || status=$?
    if ((status == 124 || status == 137)); then
        tail -20 "$console"
        say "the s390x guest did not end within $s390x_timeout s"
        return 1
    fi

    # Judged as on x86-64: every shard ended well, and together they ran and passed every case
    # the binary lists, so none skipped, failed or lost with a shard that died.
    local listed ran passed shard ended=0
    listed=$(qemu-s390x -L "$system" build/dev-s390x/tests/wordlist_tests --gtest_list_tests |
        grep -c '^  ')
    read -r ran passed < <(cat "$results"/shard-*.log 2> /dev/null | awk '
        /^\[==========\] [0-9]+ tests? from .* ran\./ { ran += $2 }
        /^\[  PASSED  \] [0-9]+ tests?\./ { passed += $4 }
        END { print ran + 0, passed + 0 }')
    for ((shard = 0; shard < s390x_processors; shard++)); do
        if [[ $(cat "$results/shard-$shard.status" 2> /dev/null) == 0 ]]; then
            ended=$((ended + 1))
        fi
    done
    if ((ended != s390x_processors || ran != listed || passed != listed)); then
        cat "$results"/shard-*.log 2> /dev/null || true
        tail -20 "$console"
        say "on the s390x kernel $ended of $s390x_processors shards ended well; of the $listed" \
            "cases listed, $ran ran and $passed passed"
        return 1
    fi
    local began finished
    read -r began finished < "$results/uptime"
    say "the suite passed on the s390x kernel: all $listed cases, in $(awk \
        "BEGIN { print $finished - $began }") s, after a boot of $began s"
}
