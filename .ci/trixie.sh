# SPDX-License-Identifier: MIT
# The trixie stage: every stage before the first root stage, again inside a Debian root of the
# release that the list of releases gives it.

stage_needs=(chroots)

stage_trixie() {
    local suite
    suite=$(root_release "$current_stage")
    stages_in_root "$suite"
}
