"""What every benchmark starts with: its options (--rounds, and --mib for
those that time a download of a chosen size), the build under test and the
Wine environment of its prefix."""
import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "scenario"))
import fixtures  # noqa: E402
from sandbox_runner import wine_environment  # noqa: E402


def begin(doc, mib=None):
    """(options, build folder, Wine environment) of a benchmark whose help
    is the first line of doc; mib: the help of --mib, None for no such
    option."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    if mib is not None:
        parser.add_argument("--mib", type=int, default=64, help=mib)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    build = fixtures.build_folder()
    return options, build, wine_environment(build)
