# SPDX-License-Identifier: MIT
# The format stage: clang-format finds nothing to change; the Markdown files' links resolve.

stage_needs=(gates)

stage_format() {
    clang-format --dry-run --Werror main.cpp tests/*.cpp tests/*.hpp
    # Every relative link, [text](path) or [text](path#anchor), names a file or folder.
    local page target missing=0
    while IFS= read -r page; do
        while IFS= read -r target; do
            if [[ ! -e $(dirname "$page")/$target ]]; then
                say "$page links to $target, which is not there"
                missing=1
            fi
        done < <(grep -o '](\([^)#:]*\)' "$page" | sed 's/^](//')
    done < <(git ls-files '*.md')
    return $missing
}

