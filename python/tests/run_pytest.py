"""Runs pytest on the files given, for ctest: without pytest or Pillow the
test is skipped (exit 77), except under CI (CI=true), where it fails."""
import os
import sys

# Only as the script: a process pool's spawned children import this module too.
if __name__ == "__main__":
    try:
        import PIL  # noqa: F401
        import pytest
    except ImportError as missing:
        print(f"{missing.name} is missing (sh scripts/test-deps.sh installs python3-pytest and python3-pil)")
        sys.exit(1 if os.environ.get("CI") == "true" else 77)

    sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "-rs", *sys.argv[1:]]))
