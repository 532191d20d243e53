# SPDX-License-Identifier: MIT
# The testing stage: every stage before trixie, inside a Debian testing root; not run by default,
# as Debian testing changes daily.

needs chroots

stage_testing() { stages_in_root testing; }
