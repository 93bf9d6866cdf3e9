#!/usr/bin/env python3
"""The release file on a machine that is not ours. Makes (or reuses) a bare Debian 13 root with
only a desktop in it (scripts/make-desktop-root.sh), builds dist/kv-setup (scripts/package.sh,
nothing to do when it is current), and runs the demo headless with the installer inside that root:
once with the stand-in's CA as the root's Debian bundle, once with the store laid out as on Fedora.
Each run must go welcome -> running -> success with the MD5 and signature checks passed and the
product started, without any CaBundle setting (the TLS server is trusted through the root's store).
A third run, the Fedora layout without the stand-in's CA, must end on the failure page with the
certificate failure logged in words: the trust of the first two came from the store, not elsewhere.

Exit code 77 (skipped) only when the root cannot be made here; every wait is bounded."""
import argparse
import os
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SKIP = 77


def run(cmd, timeout, env=None):
    print("+ " + " ".join(cmd), flush=True)
    try:
        return subprocess.run(cmd, cwd=str(REPO), timeout=timeout, check=False, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except subprocess.TimeoutExpired as e:
        print((e.stdout or b"").decode(errors="replace"), flush=True)
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True, help="the developer build (vendor-sim, kv-ui-preview)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=int, default=int(os.environ.get("KV_ROOT_TEST_TIMEOUT", "180")),
                        help="the longest one installation may take")
    args = parser.parse_args()

    made = run(["bash", "scripts/make-desktop-root.sh"], timeout=int(os.environ.get("KV_ROOT_TIMEOUT", "600")) + 60)
    if made is None or made.returncode == 3:
        print("SKIPPED: the Debian 13 root cannot be made here:", (made.stdout.decode(errors="replace").strip()
                                                                 if made else "debootstrap did not end"), flush=True)
        return SKIP
    if made.returncode != 0:
        print(made.stdout.decode(errors="replace"), flush=True)
        return 1
    root = made.stdout.decode().strip().splitlines()[-1]

    packaged = run(["bash", "scripts/package.sh"], timeout=1200)
    if packaged is None or packaged.returncode != 0:
        print(packaged.stdout.decode(errors="replace") if packaged else "package.sh did not end", flush=True)
        return 1
    portable_build = Path(os.environ.get("KV_PORTABLE_BUILD_DIR", str(REPO / "build-portable")))
    dist = Path(os.environ.get("KV_DIST_DIR", str(REPO / "dist")))

    def demo(name, store, *extra):
        folder = Path(args.work) / name
        cmd = [sys.executable, str(REPO / "tools" / "demo" / "demo.py"), "--headless", "--keep",
               "--timeout", str(args.timeout), "--build-dir", args.build_dir, "--dir", str(folder),
               "--setup-file", str(dist / "kv-setup"), "--sample-dir", str(portable_build / "sample"),
               "--root", root, "--store", store, "--product-file", "Vexel Root Test.exe"] + list(extra)
        result = run(cmd, timeout=args.timeout + 120)
        print(result.stdout.decode(errors="replace") if result else "the demo did not end", flush=True)
        summary = (folder / "summary.txt").read_text() if (folder / "summary.txt").exists() else ""
        return folder, result, summary

    failures = []
    for store in ("debian", "fedora"):
        folder, result, summary = demo(store, store)
        if result is None or result.returncode != 0:
            failures.append("%s store: the demo failed (%s)" % (store, "time-out" if result is None else result.returncode))
        for expected in ("MD5 check: passed", "signature check: passed", "pages: welcome -> running -> success",
                         "product launched: yes"):
            if expected not in summary:
                failures.append("%s store: the summary lacks %r" % (store, expected))
        settings = folder / "exe" / "kv_settings.ini"
        if settings.exists() and "CaBundle" in settings.read_text():
            failures.append("%s store: the run was given a CaBundle" % store)

    folder, result, summary = demo("fedora-without-ca", "fedora", "--store-without-ca")
    if result is None or result.returncode != 1 or "pages: welcome -> running -> failure" not in summary:
        failures.append("store without the CA: expected the failure page and exit code 1")
    log = "".join(p.read_text(errors="replace") for p in (folder / "tmp").glob("*/*.log"))
    if "TLS: the server's certificate is not trusted" not in log:
        failures.append("store without the CA: the installer's log does not say the certificate is not trusted")

    for failure in failures:
        print("FAIL " + failure, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
