#!/usr/bin/env python3
"""Runs the demo headless twice and checks what a newcomer would see: a good install that ends with
the product launched and a screenshot of every page, and a broken signature that ends on the
failure page with nothing installed. Each run is bounded by the demo's own time-out."""
import argparse
import subprocess
import sys
from pathlib import Path

DEMO = Path(__file__).resolve().parents[2] / "tools" / "demo" / "demo.py"


def run(build, folder, *extra):
    cmd = [sys.executable, str(DEMO), "--headless", "--keep", "--timeout", "180", "--build-dir", build,
           "--dir", str(folder), "--product-file", "Vexel Demo Test.exe"] + list(extra)
    print("+ " + " ".join(cmd), flush=True)
    try:
        return subprocess.run(cmd, timeout=300, check=False).returncode
    except subprocess.TimeoutExpired:
        return -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = Path(args.work)
    failures = []

    good = work / "good"
    code = run(args.build_dir, good)
    if code != 0:
        failures.append("good run: exit code %d, expected 0" % code)
    for shot in ("welcome", "settings-open", "running", "splash", "product"):
        if not (good / "shots" / (shot + ".png")).is_file():
            failures.append("good run: no %s screenshot" % shot)
    summary = (good / "summary.txt").read_text() if (good / "summary.txt").exists() else ""
    for expected in ("MD5 check: passed", "signature check: passed", "product launched: yes"):
        if expected not in summary:
            failures.append("good run: summary lacks %r" % expected)

    bad = work / "badsig"
    code = run(args.build_dir, bad, "--fault", "badsig")
    if code != 1:
        failures.append("badsig run: exit code %d, expected 1" % code)
    if not (bad / "shots" / "failure.png").is_file():
        failures.append("badsig run: no failure screenshot")
    summary = (bad / "summary.txt").read_text() if (bad / "summary.txt").exists() else ""
    for expected in ("signature check: failed", "installed: no", "product launched: no"):
        if expected not in summary:
            failures.append("badsig run: summary lacks %r" % expected)

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
