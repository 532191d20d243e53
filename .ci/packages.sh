# SPDX-License-Identifier: MIT
# The packages stage: the .tar.gz and source package, and the Debian packages that
# dpkg-buildpackage makes from debian/, checked as their users and Debian check them.

stage_needs=(build release test packages)

stage_packages() {
    read_package_names
    make_packages
    [[ $debian_version == "$version" ]] ||
        { say "debian/changelog says $debian_version, project() $version"; return 1; }
    check_sums "$tarball" "$source_package"
    local unpacked=$scratch/unpacked
    rm -rf "$unpacked"
    mkdir "$unpacked"
    tar -xzf "$tarball" -C "$unpacked"
    "$unpacked/$tarball_name/bin/wordlist" | cmp - "$expected"
    dpkg-deb -x "$deb" "$unpacked/deb"
    "$unpacked"/deb/usr/bin/wordlist | cmp - "$expected"

    # The Debian packages as Debian judges them: not one lintian tag; hardened as Debian builds
    # every package, by the program itself and by the build log; the suite run; a manual page of
    # this version. blhc in its default mode, with -z now: Debian's GCC makes every program a PIE
    # without -fPIE or -pie on its command line, which --all would ask for.
    lintian_clean "$changes"
    hardened "$unpacked"/deb/usr/bin/wordlist "$(dpkg --print-architecture)"
    blhc --bindnow build/debian/build.log
    grep -Eq "$suite_passed_line" build/debian/build.log ||
        { say "dpkg-buildpackage did not run the suite"; return 1; }
    only_expected_skips \
        "build/debian/$debian_name-$debian_version/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)"
    if grep -i 'warning' build/debian/build.log; then
        say "the Debian build warns"
        return 1
    fi
    zcat "$unpacked"/deb/usr/share/man/man1/wordlist.1.gz |
        grep -q "^\.TH WORDLIST 1 .*\"wordlist $version\""

    # The .tar.gz carries the notices of the libraries in its static program: the packages and
    # versions linked in, as the build machine's package database has them, and their licence
    # texts. libgcc's binary128 arithmetic is linked only where compiler-rt lacks that of the C
    # library's printf, and libgcc's unwinder only where LLVM's is not there.
    local doc=$unpacked/$tarball_name/share/doc/wordlist archive package licence
    local compiler_rt unwinder archives licences=(LGPL-2.1 Apache-2.0)
    compiler_rt=$(clang++ -rtlib=compiler-rt -print-libgcc-file-name)
    unwinder=$(clang++ -print-file-name=libunwind.a)
    if [[ $unwinder != /* ]]; then
        unwinder=$(clang++ -print-file-name=libgcc_eh.a)
        licences+=(GPL-3)
    fi
    archives=("$(clang++ -print-file-name=libc.a)" "$(clang++ -print-file-name=libc++.a)"
        "$compiler_rt" "$unwinder")
    # grep reads all that nm prints, as a pipe nm cannot finish fails the test under pipefail.
    if nm --defined-only "$compiler_rt" 2> /dev/null | grep ' T __letf2$' > /dev/null; then
        if grep -q binary128 "$doc/NOTICE"; then
            say "the NOTICE names libgcc's binary128 arithmetic, which compiler-rt makes needless"
            return 1
        fi
    else
        archives+=("$(clang++ -print-file-name=libgcc.a)")
        licences+=(GPL-3)
    fi
    for archive in "${archives[@]}"; do
        package=$(dpkg-query --search "$(realpath "$archive")" | cut -d: -f1)
        grep -qF "(binary package $package, version $(dpkg-query -W -f='${Version}' "$package"))" \
            "$doc/NOTICE" || { say "the NOTICE does not name $package"; return 1; }
    done
    for licence in "${licences[@]}"; do
        cmp "$doc/third-party/$licence" "/usr/share/common-licenses/$licence"
    done
    # The dates in the manual page are the source's.
    SOURCE_DATE_EPOCH=86400 cmake -S . -B build/epoch > /dev/null
    grep -q '^\.TH WORDLIST 1 1970-01-02 ' build/epoch/wordlist.1

    # The source package holds exactly the files of the commit, under one directory.
    tar -tzf "$source_package" | grep -v '/$' | sort > "$scratch/packed"
    git ls-files | sed "s|^|$source_name/|" | sort | diff - "$scratch/packed"
}

