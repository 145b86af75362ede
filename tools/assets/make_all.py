#!/usr/bin/python3
"""Regenerates every data file under res/ that a script here makes.

Usage: /usr/bin/python3 tools/assets/make_all.py [OUT_DIR]   (OUT_DIR defaults to res/)

Each script runs in its own interpreter with the same output folder; the first that fails stops
the run with its exit code. Commit what changed.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = ["make_icon.py", "make_font.py", "gen_audio.py", "gen_assets.py"]


def main(argv):
    if len(argv) > 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1:]
    for script in SCRIPTS:
        code = subprocess.call([sys.executable, os.path.join(HERE, script)] + out)
        if code != 0:
            sys.stderr.write("make_all: %s failed (%d)\n" % (script, code))
            return code
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
