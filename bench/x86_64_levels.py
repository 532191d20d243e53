# SPDX-License-Identifier: MIT
"""The x86-64 levels (x86-64-v1, SSE2 only, to x86-64-v4, AVX-512), as the benchmarks see them:
which one this machine reaches, the glibc.cpu.hwcaps tunable that makes the C library pick its
string functions as it would on a lower one, and the level each variant of those functions is
written for, as its name says.

A mask takes features away; it cannot give a processor one it lacks, so a level above the
machine's can be neither measured nor profiled here. The C library still parses the tunable at
start-up, which an unmasked run does not, and the rest of the processor (its caches, its other
features) stays the machine's own.
"""

import re
from pathlib import Path

LEVELS = ("x86-64-v1", "x86-64-v2", "x86-64-v3", "x86-64-v4")

# What each level above the first adds: the flags /proc/cpuinfo shows for it, and the features,
# as glibc.cpu.hwcaps names them, that take it away again. AVX_Fast_Unaligned_Load is not a
# processor feature but glibc's own preference, which it sets from AVX2 before the tunable is read;
# without it, memmove stays on its AVX variant with AVX masked.
ADDS = {
    "x86-64-v2": (("cx16", "lahf_lm", "popcnt", "pni", "sse4_1", "sse4_2", "ssse3"),
                  ("CX16", "POPCNT", "SSE3", "SSE4_1", "SSE4_2", "SSSE3")),
    "x86-64-v3": (("abm", "avx", "avx2", "bmi1", "bmi2", "f16c", "fma", "movbe"),
                  ("AVX", "AVX2", "BMI1", "BMI2", "F16C", "FMA", "LZCNT", "MOVBE",
                   "AVX_Fast_Unaligned_Load")),
    "x86-64-v4": (("avx512bw", "avx512cd", "avx512dq", "avx512f", "avx512vl"),
                  ("AVX512BW", "AVX512CD", "AVX512DQ", "AVX512F", "AVX512VL")),
}

# The instruction sets the C library names its string function variants for (__strlen_avx2,
# __memmove_avx_unaligned_erms, __strcspn_sse42, __strstr_generic), with the level each needs,
# as its index in LEVELS: the "level" lines of the start-up order's rules, which the build reads
# too. Variants for RTM (..._rtm), which only processors with transactional memory pick, are
# left out.
RULES = Path(__file__).resolve().parent.parent / "cmake" / "startup-order.rules"
ISA_LEVELS = {isa: LEVELS.index(match.group(1))
              for match in re.finditer(r"^level ([\w-]+):(.*)$", RULES.read_text(), re.MULTILINE)
              for isa in match.group(2).split()}
VARIANT = re.compile(r"__(?P<family>\w+?)_(?P<isa>" +
                     "|".join(sorted(ISA_LEVELS, key=len, reverse=True)) + r")(?=_|$)\w*$")


def machine_level():
    """The highest level whose flags, and those of every level below it, this machine has."""
    with open("/proc/cpuinfo") as cpuinfo:
        flags = next((line.split(":", 1)[1].split() for line in cpuinfo
                      if line.startswith("flags")), [])
    reached = LEVELS[0]
    for level in LEVELS[1:]:
        if not set(ADDS[level][0]) <= set(flags):
            break
        reached = level
    return reached


def mask(level):
    """The GLIBC_TUNABLES value under which the C library picks as on level, which is not above
    the machine's: every feature of the levels above it masked. On the machine's own level it
    changes no pick, and costs what the tunable costs; None where there is no level above."""
    machine = LEVELS.index(machine_level())
    if LEVELS.index(level) > machine:
        raise ValueError(f"this machine reaches {LEVELS[machine]}, not {level}: a mask only "
                         "takes features away")
    if level == LEVELS[-1]:
        return None
    features = [feature for above in LEVELS[LEVELS.index(level) + 1:] for feature in ADDS[above][1]]
    return "glibc.cpu.hwcaps=" + ",".join(f"-{feature}" for feature in features)


def variant(name):
    """(family, level's index in LEVELS) for a string function variant's symbol, such as
    ("strlen", 2) for __strlen_avx2, or None for any other name and for RTM variants."""
    match = VARIANT.match(name)
    if not match or name.endswith("_rtm") or "_rtm_" in name:
        return None
    return match.group("family"), ISA_LEVELS[match.group("isa")]
