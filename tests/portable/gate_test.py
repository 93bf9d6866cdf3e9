#!/usr/bin/env python3
"""scripts/check-portable.sh, one small program per rule: a file that keeps every rule passes, and
each program that breaks one rule fails with a line naming that rule."""
import argparse
import shutil
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
GATE = REPO / "scripts" / "check-portable.sh"

EXPORTS_C = """
int CreateExportObj(void) { return 1; }
int DestroyExportObj(void) { return 2; }
int NSISLog(void) { return 3; }
int main(void) { return 0; }
"""
CXX_EXPORTS = ("#include <string>\nextern \"C\" {\n" + EXPORTS_C.replace("int main(void) { return 0; }", "") +
               "}\nint main() { std::string s(\"x\"); return (int)s.size() - 1; }\n")
EXPORT_FLAGS = ["-Wl,--export-dynamic-symbol=CreateExportObj", "-Wl,--export-dynamic-symbol=DestroyExportObj",
                "-Wl,--export-dynamic-symbol=NSISLog"]

# name, language, source, extra compiler flags, gate options, expected text in the gate's output
# (None: the gate passes).
CASES = [
    ("keeps_every_rule", "c", EXPORTS_C, EXPORT_FLAGS, [], None),
    # (Unused sections dropped: libstdc++'s random_device would otherwise bring arc4random.)
    ("static_libstdcxx_passes", "c++", CXX_EXPORTS, EXPORT_FLAGS + ["-static-libstdc++", "-Wl,--gc-sections"], [], None),
    ("a_fourth_export", "c", EXPORTS_C + "int Extra(void) { return 4; }\n", EXPORT_FLAGS + ["-Wl,--export-dynamic-symbol=Extra"],
     [], "exports functions [CreateExportObj DestroyExportObj Extra NSISLog]"),
    ("a_missing_export", "c", EXPORTS_C, EXPORT_FLAGS[:2], [], "exports functions [CreateExportObj DestroyExportObj]"),
    ("no_exports_wanted", "c", EXPORTS_C, [], ["--no-exports"], None),
    ("runpath", "c", EXPORTS_C, EXPORT_FLAGS + ["-Wl,-rpath,/opt/build/lib"], [], "has a search path: /opt/build/lib"),
    ("rpath", "c", EXPORTS_C, EXPORT_FLAGS + ["-Wl,-rpath,/opt/build/lib", "-Wl,--disable-new-dtags"], [],
     "has a search path: /opt/build/lib"),
    ("glibc_2_36", "c", "#include <stdlib.h>\n" + EXPORTS_C.replace("return 0;", "return (int)(arc4random() & 1);"),
     EXPORT_FLAGS, [], "needs GLIBC_2.36 (newer than GLIBC_2.34): arc4random"),
    ("shared_libstdcxx", "c++", CXX_EXPORTS, EXPORT_FLAGS, [], "needs GLIBCXX_"),
    ("library_outside_a_desktop", "c", EXPORTS_C, EXPORT_FLAGS + ["-Wl,--no-as-needed", "-ljsoncpp"], [],
     "needs libjsoncpp.so.25, which a desktop does not have"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    failures = []
    for name, language, source, flags, options, expected in CASES:
        src = work / (name + (".c" if language == "c" else ".cpp"))
        src.write_text(source)
        out = work / name
        compiler = "gcc" if language == "c" else "g++"
        built = subprocess.run([compiler, "-O1", "-o", str(out), str(src)] + flags,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if built.returncode != 0:
            failures.append("%s: does not build: %s" % (name, built.stdout.decode(errors="replace")))
            continue
        gate = subprocess.run(["bash", str(GATE)] + options + [str(out)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        text = gate.stdout.decode(errors="replace")
        if expected is None and gate.returncode != 0:
            failures.append("%s: refused: %s" % (name, text.strip()))
        elif expected is not None and (gate.returncode != 1 or expected not in text):
            failures.append("%s: exit %d, expected 1 with %r in: %s" % (name, gate.returncode, expected, text.strip()))
        else:
            print("ok   %s" % name, flush=True)
    for failure in failures:
        print("FAIL " + failure, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
