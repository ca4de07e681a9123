"""The built wheel, as a user gets it: installed with pip into a fresh virtual environment, imported
and used there, with nothing of the build machine's C++ runtime or ICU in the process.

`make test-wheel` (part of `make test`) builds and repairs the wheel and runs this file with
SLIVR_WHEEL set to it; without SLIVR_WHEEL every test here is skipped.
"""
import json
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

WHEEL = os.environ.get("SLIVR_WHEEL")
pytestmark = pytest.mark.skipif(not WHEEL, reason="SLIVR_WHEEL names no wheel (make test-wheel builds one)")

# Runs inside the fresh environment. Each expected value follows from the documented behaviour:
# character windows, a token count of the bundled vocabulary, and full lower-casing (a final sigma,
# U+0130 to "i" and a combining dot) in the query-aware chunker's matched terms.
USE_THE_MODULE = r"""
import sys
from pathlib import Path
import slivr

assert Path(slivr.__file__).resolve().is_relative_to(Path(sys.prefix).resolve()), slivr.__file__
package = Path(slivr.__file__).parent
assert (package / "__init__.pyi").is_file() and (package / "py.typed").is_file()
assert [d.content for d in slivr.CharacterChunker(5, 1).chunk("abcdefghijk")] == ["abcde", "efghi", "ijk"]
assert slivr.TokenChunker(64, 0, encoding="cl100k_base").count_tokens("hello world") == 2
[chunk] = slivr.QueryAwareChunker("ΟΔΟΣ İZMIR", relevance_threshold=0.0).chunk("Η ΟΔΟΣ προς την İZMIR.")
assert chunk.metadata["matched_terms"] == ["οδο\u03c2", "i\u0307zmir"], chunk.metadata
with open("/proc/self/maps") as maps:
    mapped = {line.split()[-1] for line in maps if "/" in line}
foreign = sorted(p for p in mapped if "libstdc++" in p or "libicu" in p or "libgcc_s" in p)
assert not foreign, foreign
print("ok")
"""

def interpreters() -> list[str]:
    """The interpreter this suite runs on, without its virtual environment, and the system's own
    python3 when it is a different build of the same version (the wheel must not care which)."""
    found = [sys._base_executable]
    system = Path("/usr/bin/python3")
    if system.exists() and system.resolve() != Path(sys._base_executable).resolve():
        version = subprocess.run([system, "-c", "import sys; print(sys.version_info[:2])"],
                                 capture_output=True, text=True).stdout.strip()
        if version == str(sys.version_info[:2]):
            found.append(str(system))
    return found


def test_the_wheel_is_repaired_to_a_manylinux_tag():
    name = Path(WHEEL).name
    assert name.startswith("slivr-") and name.endswith(".whl")
    assert "manylinux" in name, name
    assert sysconfig.get_config_var("SOABI").split("-")[1] in name  # cp311 and the like


@pytest.mark.parametrize("python", interpreters() if WHEEL else [sys._base_executable])
def test_pip_installs_the_wheel_into_a_fresh_environment(tmp_path, python):
    env_dir = tmp_path / "venv"
    subprocess.run([python, "-m", "venv", env_dir], check=True)
    venv_python = env_dir / "bin" / "python"
    subprocess.run([venv_python, "-m", "pip", "install", "-q", "--disable-pip-version-check", WHEEL], check=True)
    # Away from the source tree and with a clean path, so that nothing but the installed copy can load.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD", "PYTHONHOME")}
    result = subprocess.run([venv_python, "-c", USE_THE_MODULE], cwd=tmp_path, env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
    # The console script the wheel installs.
    command = [env_dir / "bin" / "slivr", "chunk", "-", "--chunker", "character", "--chunk-size", "5",
               "--chunk-overlap", "1", "--json"]
    result = subprocess.run(command, input="abcdefghijk", cwd=tmp_path, env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert [json.loads(line)["content"] for line in result.stdout.splitlines()] == ["abcde", "efghi", "ijk"]
