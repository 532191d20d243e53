# SPDX-License-Identifier: MIT
# The install stage: installs the packages of prerequisites.txt that are missing.

# install_packages PACKAGE...: apt installs them, each a dependency of prerequisites.txt's form,
# as root or through sudo.
install_packages() {
    say "installing $*"
    local sudo=()
    if ((EUID != 0)); then sudo=(sudo); fi
    local arch
    for arch in $(foreign_architectures "$@"); do
        "${sudo[@]}" dpkg --add-architecture "$arch"
    done
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get satisfy -y --no-install-recommends "$@"
}

stage_install() {
    local missing
    mapfile -t missing < <(missing_prerequisites)
    if ((${#missing[@]} > 0)); then install_packages "${missing[@]}"; fi
}
