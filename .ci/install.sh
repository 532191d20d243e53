# SPDX-License-Identifier: MIT
# The install stage: installs the packages of prerequisites.txt that are missing.

# install_packages PACKAGE...: apt installs them, each a dependency of prerequisites.txt's form,
# as root or through sudo.
install_packages() {
    say "installing $*"
    local sudo=()
    if ((EUID != 0)); then sudo=(sudo); fi
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get satisfy -y --no-install-recommends "$@"
}

# Debian 12's and 13's libc++-dev bring LLVM's unwinder, which the release program links, and
# testing's no longer does: there, the unwinder of clang's own version, where clang finds none.
llvm_unwinder() {
    if command -v clang++ > /dev/null && [[ $(clang++ -print-file-name=libunwind.a) != /* ]]; then
        echo "libunwind-$(clang++ -dumpversion | cut -d. -f1)-dev"
    fi
}

stage_install() {
    local missing
    mapfile -t missing < <(missing_prerequisites)
    if ((${#missing[@]} > 0)); then install_packages "${missing[@]}"; fi
    mapfile -t missing < <(llvm_unwinder)
    if ((${#missing[@]} > 0)); then install_packages "${missing[@]}"; fi
}
