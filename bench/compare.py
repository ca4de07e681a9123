"""Runs slivr and its peers on the same inputs in one process and prints the figures side by side.

Usage: python bench/compare.py [section ...] [--quick] [--memory] [--baseline DIR] [--json PATH]

Sections are the modules of bench/sections/ (all of them by default). Every slivr row is timed
three ways (the call alone, with every chunk's content read, with content and metadata read) on
fresh inputs; see harness.py. --baseline DIR names the `pkg` folder of another slivr build (for
instance a build of the main branch): it is loaded next to the build on the import path and every
slivr row is measured for both, "before" (DIR) and "after" (the import path), in the same rounds.
--quick runs smaller inputs and fewer rounds: a smoke test of the bench, not figures to quote.
--json PATH also writes every row of the tables, with the machine and the date, for
docs/charts.py (`make bench` draws docs/bench/ from it).
"""
from __future__ import annotations

import argparse
import importlib
import platform
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import Bench, check_side_by_side, load_build  # noqa: E402


def main() -> None:
    sections_dir = Path(__file__).resolve().parent / "sections"
    available = sorted(p.stem for p in sections_dir.glob("*.py") if not p.stem.startswith("_"))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sections", nargs="*", choices=available + [[]], help="sections to run")
    parser.add_argument("--memory", action="store_true", help="also measure peak memory (slower)")
    parser.add_argument("--quick", action="store_true", help="small inputs, few rounds (smoke test)")
    parser.add_argument("--baseline", metavar="DIR", help="pkg folder of a slivr build to measure as 'before'")
    parser.add_argument("--json", metavar="PATH", help="also write the rows as JSON to PATH")
    args = parser.parse_args()

    import slivr

    baseline = None
    print(f"slivr (after): {slivr.__file__}")
    if args.baseline:
        baseline = load_build(args.baseline)
        check_side_by_side(slivr, baseline)
        print(f"slivr (before): {baseline.__file__}")
    print(f"python {platform.python_version()}; figures are medians, ratios medians of same-round ratios")
    bench = Bench(memory=args.memory, baseline=baseline, quick=args.quick)
    bench.baseline_dir = args.baseline
    sections = args.sections or available
    for name in sections:
        module = importlib.import_module(f"sections.{name}")
        print(f"\n== {module.TITLE} ==")
        bench.section, bench.section_title = name, module.TITLE
        module.run(bench)
        if args.json:   # after every section, so that an interrupted run keeps what it measured
            bench.write_json(Path(args.json), sections)


if __name__ == "__main__":
    main()
