"""Checks the text layer's Unicode tables against ICU on every code point.

    python tests/tools/unicode_against_icu.py path/to/slivr_unicode_dump

White_Space, alphanumeric (Alphabetic or a number of category Nd, Nl or No) and Alphabetic are
compared for every code point. The full lower-case mapping is compared for every scalar value
above ASCII alone, after ASCII runs long enough for the eight- and sixteen-byte paths (at every
offset in a block), between Greek letters, and as the neighbour of a capital sigma on either side,
with a cased letter or a digit beyond it (the final-sigma context looks through case-ignorable
characters to the first other one, which must be cased); then for every
character of each plane in one text, so that mappings that grow or shrink it accumulate.

ICU comes from the pinned pyicu-wheels package of the test extra, which carries the Unicode
version the tables were generated from. Exits 77 (skipped, for CTest) when it is not installed.
"""
from __future__ import annotations

import subprocess
import sys

try:
    import icu
except ImportError:
    print("skipped: PyICU is not installed (pip install .[test])")
    sys.exit(77)

SHOWN = 10


def run(tool: str, mode: str, data: bytes = b"") -> bytes:
    return subprocess.run([tool, mode], input=data, stdout=subprocess.PIPE, check=True).stdout


def expected_classes() -> bytes:
    numbers = {icu.UCharCategory.DECIMAL_DIGIT_NUMBER, icu.UCharCategory.LETTER_NUMBER,
               icu.UCharCategory.OTHER_NUMBER}
    out = bytearray(0x110000)
    for c in range(0x110000):
        alphabetic = icu.Char.isUAlphabetic(c)
        out[c] = (icu.Char.isUWhiteSpace(c) | (alphabetic or icu.Char.charType(c) in numbers) << 1
                  | alphabetic << 2)
    return bytes(out)


def check_classes(tool: str) -> list[str]:
    got, expected = run(tool, "classes"), expected_classes()
    names = ("White_Space", "alphanumeric", "Alphabetic")
    return [f"U+{c:04X} {name}: tables say {bool(got[c] & 1 << k)}, ICU {bool(expected[c] & 1 << k)}"
            for c in range(0x110000) if got[c] != expected[c]
            for k, name in enumerate(names) if (got[c] ^ expected[c]) & 1 << k]


def lower_cases() -> list[str]:
    lines = []
    for c in range(0x80, 0x110000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        ch = chr(c)
        lines += [ch, f"ABCDEFGHIJ{ch}K", f"Ab{ch}", f"ΑΒ{ch} x",
                  "A" * (c % 19) + ch + "BCDEFGHIJKLMNOPQRS" + ch,
                  f"Α{ch}Σ 1{ch}Σ ΑΣ{ch} ΑΣ{ch}Α ΑΣ{ch}1"]
    # No line may hold a line feed; everything else of each plane goes into one line.
    lines.append("".join(chr(c) for c in range(1, 0x10000) if c != 0x0A and not 0xD800 <= c <= 0xDFFF))
    lines.append("".join(chr(c) for c in range(0x10000, 0x110000)))
    return lines


def check_lower(tool: str) -> list[str]:
    lines = lower_cases()
    # A line feed is neither cased nor case-ignorable, so it ends every final-sigma context: one
    # mapping of all lines is the mapping of each line.
    expected = str(icu.UnicodeString("\n".join(lines)).toLower(icu.Locale.getRoot())).split("\n")
    got = run(tool, "lower", ("\n".join(lines) + "\n").encode()).decode().split("\n")[:-1]
    if len(got) != len(lines):
        return [f"{len(got)} lines came back for {len(lines)}"]
    return [f"{line[:40]!r}: tables give {g[:40]!r}, ICU {e[:40]!r}"
            for line, g, e in zip(lines, got, expected) if g != e]


def main() -> int:
    tool = sys.argv[1]
    version = run(tool, "version").decode().strip()
    if version != icu.UNICODE_VERSION:
        print(f"the tables are Unicode {version}, ICU here is {icu.ICU_VERSION} (Unicode {icu.UNICODE_VERSION}): "
              "install the pinned pyicu-wheels of the test extra")
        return 1
    failures = check_classes(tool) + check_lower(tool)
    for failure in failures[:SHOWN]:
        print(failure)
    if failures:
        print(f"{len(failures)} disagreements with ICU {icu.ICU_VERSION}")
        return 1
    print(f"Unicode {version} tables agree with ICU {icu.ICU_VERSION} on every code point")
    return 0


if __name__ == "__main__":
    sys.exit(main())
