# SPDX-License-Identifier: MIT
# The newcomer, as the docs and testing stages play one: the documents a newcomer reads, and the
# fresh Debian systems a newcomer types them on.

# The documents a newcomer reads, in the order they read them.
documents=(README.md CONTRIBUTING.md docs/packaging.md)

# fresh_system TARBALL SUITE: a new minimal Debian SUITE system, as a newcomer's freshly made one
# is: minbase with sudo, locales and adduser, its desktop's locale en_US.UTF-8 made, no package
# lists, and an ordinary account, newcomer, in the sudo group, made by adduser as Debian's
# installer makes the first one: its home is open to its owner alone.
fresh_system() {
    local tarball=$1 suite=$2 apt_options
    mapfile -t apt_options < <(archive_apt_options "$suite")
    cat > "$scratch/newcomer-$suite.sh" << 'EOF'
# Run by mmdebstrap in the new system, $1. Where a desktop's sudo asks for the account's password,
# none is typed here; where apt asks whether to go on, the newcomer answers yes; debconf has no
# terminal to ask on.
set -e
chroot "$1" adduser --disabled-password --comment newcomer newcomer
chroot "$1" adduser newcomer sudo
mode=$(stat -c %a "$1/home/newcomer")
if [ "$mode" != 700 ]; then echo "adduser made /home/newcomer $mode, not 700" >&2; exit 1; fi
echo "newcomer ALL=(ALL) NOPASSWD: ALL" > "$1/etc/sudoers.d/newcomer"
echo 'APT::Get::Assume-Yes "true";' > "$1/etc/apt/apt.conf.d/90yes"
echo "debconf debconf/frontend select Noninteractive" | chroot "$1" debconf-set-selections
echo "en_US.UTF-8 UTF-8" > "$1/etc/locale.gen"
chroot "$1" locale-gen
EOF
    mmdebstrap --variant=minbase "${apt_options[@]}" --include=sudo,locales,adduser \
        --customize-hook="sh $scratch/newcomer-$suite.sh \"\$1\"" \
        "$suite" "$tarball" "$(debian_archive)"
}

# fresh_root SUITE DIRECTORY: fresh_system's SUITE system in DIRECTORY, from CI's cache, with its
# services not started (policy-rc.d, as in a container image; there is no init system to start
# them).
fresh_root() {
    local suite=$1 directory=$2 tarball
    tarball=$(cached_tarball fresh "$suite" tar fresh_system "$suite")
    nothing_mounted_under "$directory"
    rm -rf "$directory"
    mkdir -p "$directory"
    tar -xf "$tarball" -C "$directory"
    # mmdebstrap removes a policy-rc.d at its end, as it makes one of its own while it works.
    printf '#!/bin/sh\nexit 101\n' > "$directory/usr/sbin/policy-rc.d"
    chmod 0755 "$directory/usr/sbin/policy-rc.d"
}
