# SPDX-License-Identifier: MIT
# The trixie stage: every stage before it, again inside a Debian 13 root.

stage_needs=(chroots)

stage_trixie() { stages_in_root trixie; }
