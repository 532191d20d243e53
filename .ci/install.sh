# SPDX-License-Identifier: MIT
# The install stage: installs the packages of prerequisites.txt that are missing.

stage_install() {
    local missing
    mapfile -t missing < <(missing_prerequisites)
    if ((${#missing[@]} > 0)); then
        say "installing ${missing[*]}"
        local sudo=()
        if ((EUID != 0)); then sudo=(sudo); fi
        "${sudo[@]}" apt-get update
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}
