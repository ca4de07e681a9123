import os
from pathlib import Path

import pytest

import slivr


def under_address_sanitizer() -> bool:
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


def pytest_report_header(config):
    return f"slivr module: {slivr.__file__}"


def pytest_configure(config):
    config.addinivalue_line("markers", "address_space_cap: starts children under an address-space cap (RLIMIT_AS)")
    # The sanitizer run must exercise the sanitizer build, not an installed copy.
    expected = os.environ.get("SLIVR_EXPECT_PATH")
    if expected and not Path(slivr.__file__).resolve().is_relative_to(Path(expected).resolve()):
        raise RuntimeError(f"slivr imported from {slivr.__file__}, expected below {expected}")


def pytest_collection_modifyitems(config, items):
    # The sanitizer reserves terabytes of address space at start-up, so a child under any
    # address-space cap cannot even load the sanitizer build.
    if not under_address_sanitizer():
        return
    skip = pytest.mark.skip(reason="the sanitizer build cannot start under an address-space cap")
    for item in items:
        if "address_space_cap" in item.keywords:
            item.add_marker(skip)
