# SPDX-License-Identifier: MIT
# The testing stage: every stage before trixie, inside a Debian testing root; not run by default,
# as Debian testing changes daily.

stage_needs=(chroots)

# The lintian tags that Debian testing's lintian names for what Debian 12, where the package is
# built too, still needs; accepted in testing's root alone, as Debian 12's and 13's lintian know
# two of them not, and would name an override of them.
testing_lintian_accepted=(
    # Debian 12's debhelper (13.11) has 13 as its highest stable compat level.
    package-uses-old-debhelper-compat-version
    # Debian 12's lintian asks for the field (recommended-field Priority).
    redundant-priority-optional-field
    # Debian 12's dpkg (1.21) runs the binary targets as root where the field is missing, and its
    # lintian says so (silent-on-rules-requiring-root).
    redundant-rules-requires-root-no-field
)

stage_testing() { stages_in_root testing "${testing_lintian_accepted[@]}"; }
