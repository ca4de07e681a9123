"""`python -m slivr`: the `slivr` command (slivr.cli)."""
from slivr.cli import main

if __name__ == "__main__":
    raise SystemExit(main())
