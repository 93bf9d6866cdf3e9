#!/usr/bin/env python3
"""The demo: the whole installer, end to end, against the local vendor stand-in.

Brings up vendor-sim on 127.0.0.1 (HTTPS with a throw-away CA) serving the product description,
the signed sample package, banners, privacy links, the kit service and the telemetry endpoints;
writes a kv_settings.ini that points kv-setup there; runs kv-setup with its install root,
registry root and temporary folder inside the demo folder; and prints a summary.

With a display the real window opens and you install by hand. Without one (or with --headless)
the run happens on a private Xvfb server, driven by xdotool clicks at the controls' rectangles,
with a screenshot of every page in the demo folder.

Exit status: 0 when the product was installed and launched, 1 when it was not, 2 for bad usage.
Everything this script starts is stopped when it ends, on Ctrl-C too.
"""

import argparse
import hashlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
PRODUCT_EXE = "Vexel PDF Editor.exe"
INSTALL_SUBDIR = Path("Kestravian") / "Kestravian Vexel"
WINDOW_TITLE = "Kestravian Vexel"
PACKAGE_PATH = "/download/vexel_editor.exe"
TELEMETRY_PATHS = {
    "/collect": "analytics",
    "/collector": "analytics",
    "/g/collect": "GA4",
    "/AddUserLog": "log service",
    "/api/exception/send": "exception reports",
}

# Short language codes to the locale the installer reads from LC_ALL.
LANGUAGES = {
    "en": "en_US", "de": "de_DE", "fr": "fr_FR", "es": "es_ES", "it": "it_IT", "pt": "pt_BR",
    "ru": "ru_RU", "ja": "ja_JP", "ko": "ko_KR", "zh": "zh_CN", "zh-tw": "zh_TW", "cs": "cs_CZ",
    "nl": "nl_NL", "sv": "sv_SE", "ar": "ar_SA", "hi": "hi_IN", "id": "id_ID", "ms": "ms_MY",
    "th": "th_TH", "tr": "tr_TR",
}


class DemoError(Exception):
    pass


def say(text):
    print("demo: " + text, flush=True)


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="demo.sh",
        description="Build and run the installer end to end against the local vendor stand-in.")
    parser.add_argument("--lang", metavar="CODE",
                        help="the system language the installer sees: " + ", ".join(sorted(LANGUAGES)) +
                        " (or a locale such as de_AT.UTF-8)")
    parser.add_argument("--slow", action="store_true",
                        help="a slow link: the package comes at 64 KiB/s a connection (else 512 KiB/s, to watch)")
    parser.add_argument("--fault", choices=["reset", "badsig"],
                        help="reset: connections drop mid-download (the engine resumes); "
                        "badsig: the package's signature is broken (ends on the failure page)")
    parser.add_argument("--headless", action="store_true", help="use a private Xvfb server even when a display exists")
    parser.add_argument("--keep", action="store_true", help="leave the whole demo folder for inspection")
    parser.add_argument("--dir", metavar="FOLDER", help="the demo folder (default: BUILD/demo)")
    parser.add_argument("--build-dir", metavar="FOLDER", default=os.environ.get("KV_BUILD_DIR", "build"),
                        help="the build folder (default: build)")
    parser.add_argument("--setup-file", metavar="FILE",
                        help="the installer to run (default: BUILD/bin/kv-setup; demo.sh gives dist/kv-setup)")
    parser.add_argument("--sample-dir", metavar="FOLDER",
                        help="the signed sample package and its demo CA (default: BUILD/sample)")
    parser.add_argument("--root", metavar="FOLDER",
                        help="run the installer inside this system root (scripts/make-desktop-root.sh), "
                        "the stand-in's CA only in the root's trust store")
    parser.add_argument("--store", choices=["debian", "fedora"], default="debian",
                        help="with --root: the layout of the root's trust store (default debian)")
    # Tests: the root's store without the stand-in's CA (the run must end on the failure page).
    parser.add_argument("--store-without-ca", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--timeout", metavar="SECONDS", type=int, default=240,
                        help="the longest the installation may take (default 240)")
    parser.add_argument("--check-args", action="store_true", help=argparse.SUPPRESS)
    # Tests: the installer refuses to install while a program of the product's name runs anywhere on
    # the machine, so a test run gives its product a file name of its own.
    parser.add_argument("--product-file", default=PRODUCT_EXE, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.lang is not None and args.lang not in LANGUAGES and not re.fullmatch(r"[a-z]{2,3}_[A-Z]{2}(\.[A-Za-z0-9-]+)?", args.lang):
        parser.print_usage(sys.stderr)
        print("demo.sh: error: unknown language " + repr(args.lang), file=sys.stderr)
        sys.exit(2)
    if "/" in args.product_file or args.product_file in ("", ".", ".."):
        parser.error("--product-file must be a plain file name")
    if args.timeout <= 0:
        parser.error("--timeout must be positive")
    return args


def wait_until(predicate, seconds, step=0.1):
    """Polls predicate until it returns something true or the time is up; returns its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def run_quiet(cmd, env=None, timeout=20):
    """Output of a short command, stripped; '' when it fails."""
    try:
        out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=timeout, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return out.stdout.decode("utf-8", "replace").strip() if out.returncode == 0 else ""


class Processes:
    """Every process the demo starts, stopped in reverse order (TERM, then KILL after 3 s)."""

    def __init__(self):
        self.items = []

    def start(self, name, cmd, **kwargs):
        proc = subprocess.Popen(cmd, **kwargs)
        self.items.append((name, proc))
        return proc

    def stop_all(self, extra_roots=()):
        for _name, proc in reversed(self.items):
            if proc.poll() is None:
                proc.terminate()
        for _name, proc in reversed(self.items):
            try:
                proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=3)
        # Programs started from the demo folder (the installer runs the package, the package or the
        # installer starts the product): found by their executable's path, never by name.
        for root in extra_roots:
            for pid in pids_running_from(root):
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            wait_until(lambda: not pids_running_from(root), 3)
            for pid in pids_running_from(root):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass


# A run inside another root (--root): its programs' executables show from here under that root.
INSIDE_ROOTS = []


def pids_running_from(root):
    root = str(Path(root).resolve())
    roots = tuple([root + os.sep] + [str(inside) + root + os.sep for inside in INSIDE_ROOTS])
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            continue
        if exe.endswith(" (deleted)"):
            exe = exe[: -len(" (deleted)")]
        if exe.startswith(roots):
            found.append(int(entry))
    return found


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def log_time(line):
    """Seconds of a log line's time stamp ("2026-12-16 19:16:00,901--..."), or None."""
    m = re.match(r"\d{4}-\d\d-\d\d (\d\d):(\d\d):(\d\d),(\d{3})", line)
    if not m:
        return None
    h, mi, s, ms = (int(g) for g in m.groups())
    return h * 3600 + mi * 60 + s + ms / 1000.0


def download_seconds(log):
    """From the engine's start on the chosen URL to its average-speed line, from the installer's log."""
    start = end = None
    for line in log.splitlines():
        if " UrlUsed: " in line:
            start = log_time(line)
        elif " Average speed: " in line and start is not None:
            end = log_time(line)
    if start is None or end is None:
        return None
    return max(end - start if end >= start else end + 86400 - start, 0.001)


def human_size(n):
    for unit in ("bytes", "KiB", "MiB", "GiB"):
        if n < 1024 or unit == "GiB":
            return ("%d %s" % (n, unit)) if unit == "bytes" else ("%.1f %s" % (n, unit))
        n /= 1024.0
    return str(n)


class Demo:
    def __init__(self, args):
        self.args = args
        self.build = (REPO / args.build_dir).resolve() if not os.path.isabs(args.build_dir) else Path(args.build_dir)
        self.bin = self.build / "bin"
        self.dir = Path(args.dir).resolve() if args.dir else self.build / "demo"
        self.setup_file = Path(args.setup_file).resolve() if args.setup_file else self.bin / "kv-setup"
        self.sample = Path(args.sample_dir).resolve() if args.sample_dir else self.build / "sample"
        self.root = Path(args.root).resolve() if args.root else None
        if self.root:
            INSIDE_ROOTS.append(self.root)
        self.procs = Processes()
        self.display = None
        self.headless = args.headless or not os.environ.get("DISPLAY")
        self.shots = []
        self.window = ""
        self.size = (0, 0)
        self.banners = []

    # ---- the world -------------------------------------------------------------------------

    def check_build(self):
        needed = [self.setup_file, self.bin / "vendor-sim", self.bin / "kv-ui-preview",
                  self.sample / "vexel_editor.exe", self.sample / "demo-ca" / "demo-ca.pem"]
        missing = [str(p) for p in needed if not p.exists()]
        if missing:
            raise DemoError("not built yet (run bash scripts/build.sh): " + ", ".join(missing))
        for tool in ["xdotool", "import"] + (["Xvfb"] if self.headless else []):
            if shutil.which(tool) is None:
                raise DemoError(tool + " is missing (bash scripts/install-deps.sh installs it)")

    def prepare_folder(self):
        if self.dir.exists():
            if pids_running_from(self.dir):
                raise DemoError("something still runs from %s; stop it first" % self.dir)
            shutil.rmtree(self.dir)
        for sub in ("exe", "tls", "registry", "tmp", "programs", "home", "shots", "www"):
            (self.dir / sub).mkdir(parents=True, exist_ok=True)
        run = self.dir / "run"
        run.mkdir(mode=0o700, exist_ok=True)
        os.chmod(run, 0o700)
        shutil.copy2(self.setup_file, self.dir / "exe" / "kv-setup")
        os.chmod(self.dir / "exe" / "kv-setup", 0o755)
        # The package's signing CA, where a run inside another root sees it too.
        shutil.copyfile(self.sample / "demo-ca" / "demo-ca.pem", self.dir / "tls" / "signing-ca.pem")

    def make_banners(self):
        """The banner pictures the stand-in serves: the skin's own slide art."""
        folder = self.dir / "www" / "banners"
        folder.mkdir(parents=True, exist_ok=True)
        self.banners = []
        for art in sorted((REPO / "res" / "skin" / "skin" / "anima").glob("[0-9].png")):
            shutil.copyfile(art, folder / art.name)
            self.banners.append(folder / art.name)

    def make_package(self):
        """The package vendor-sim serves: the signed sample, or with --fault badsig a copy whose
        signed bytes were changed after signing (its MD5 still matches the reply)."""
        source = self.sample / "vexel_editor.exe"
        package = self.dir / "www" / "vexel_editor.exe"
        shutil.copyfile(source, package)
        if self.args.fault == "badsig":
            with open(package, "r+b") as f:
                f.seek(4096)
                byte = f.read(1)
                f.seek(4096)
                f.write(bytes([byte[0] ^ 0x5A]))
        return package

    def pace_kib(self):
        """KiB/s a connection of the package download gets from the stand-in."""
        return 64 if self.args.slow else 512

    def scenario(self, package):
        size = package.stat().st_size
        md5 = md5_of(package)
        entry = {"file": str(package)}
        # Loopback would finish the download before the running page is seen; the stand-in paces it.
        entry["throttle_bps"] = self.pace_kib() * 1024
        if self.args.fault == "reset":
            entry["reset_after_bytes"] = 300 * 1024
            entry["fault_times"] = 4
        languages = ["en", "de", "fr", "es", "it", "pt", "ru", "ja", "ko", "zh"]
        return {
            "paths": {PACKAGE_PATH: entry},
            "prefixes": {"/banners/": {"folder": str(self.dir / "www" / "banners")}},
            "product": {
                "Download_url": "{{https}}" + PACKAGE_PATH,
                "Md5": md5,
                "Md5_extra": md5,
                "Filesize": str(size),
                "Process_name": self.args.product_file,
                "Software_version": "5.2.0",
            },
            "privacy": [{"lang_code": lang,
                         "urls": [{"field": "p", "url": "{{https}}/privacy/" + lang},
                                  {"field": "tc", "url": "{{https}}/terms/" + lang}]} for lang in languages],
            # The carousel's pictures, served as the data service's banners (they replace the
            # built-in slides, captions included, once downloaded).
            "banners": [{"banner_url": "{{https}}/banners/%d.png" % n, "jump_url": "https://www.kestravian.com/",
                         "prompt": "Kestravian Vexel", "sort": n} for n in range(1, len(self.banners) + 1)],
            "kits": {"status": 1, "data": []},
        }

    def start_vendor_sim(self, package):
        scenario = self.dir / "scenario.json"
        scenario.write_text(json.dumps(self.scenario(package), indent=2))
        ready = self.dir / "vendor-sim.ready"
        self.record = self.dir / "requests.jsonl"
        log = open(self.dir / "vendor-sim.log", "wb")
        self.sim = self.procs.start(
            "vendor-sim",
            [str(self.bin / "vendor-sim"), "--scenario", str(scenario), "--record", str(self.record),
             "--ready", str(ready), "--tls-dir", str(self.dir / "tls")],
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        line = wait_until(lambda: ready.exists() and ready.read_text().strip(), 20)
        if not line or self.sim.poll() is not None:
            raise DemoError("vendor-sim did not start (see %s)" % (self.dir / "vendor-sim.log"))
        parts = line.split()
        self.http = "http://127.0.0.1:" + parts[1]
        self.https = "https://127.0.0.1:" + parts[2]
        say("vendor-sim listens on %s and %s (127.0.0.1 only)" % (self.http, self.https))

    def write_settings(self):
        lines = ["[Endpoints]"]
        for key in ("UpdateHost", "AlertHost", "DataService", "DataServiceTest", "KitService", "KitServiceAffiliate",
                    "Collector", "CollectorTest", "LogLocator", "LogServiceBase", "Ga4", "GeoJson", "GeoCsv"):
            lines.append("%s=%s" % (key, self.https))
        lines.append("UpdateHostPlain=" + self.http)
        lines += ["", "[Security]"]
        # Inside another root the stand-in's CA is in that root's system store instead.
        if not self.root:
            lines.append("CaBundle=" + str(self.dir / "tls" / "ca.pem"))
        lines += ["SignatureAnchor=" + str(self.dir / "tls" / "signing-ca.pem"), ""]
        settings = self.dir / "exe" / "kv_settings.ini"
        tmp = settings.with_suffix(".tmp")
        tmp.write_text("\n".join(lines))
        os.replace(tmp, settings)

    def environment(self):
        env = dict(os.environ)
        for key in list(env):
            if key.startswith("KV_") or key in ("LANGUAGE", "LC_MESSAGES"):
                del env[key]
        env.update({
            "HOME": str(self.dir / "home"),
            "XDG_CONFIG_HOME": str(self.dir / "home" / ".config"),
            "XDG_CACHE_HOME": str(self.dir / "home" / ".cache"),
            "XDG_DATA_HOME": str(self.dir / "home" / ".local" / "share"),
            "TMPDIR": str(self.dir / "tmp"),
            "XDG_RUNTIME_DIR": str(self.dir / "run"),
            "KV_REGISTRY_ROOT": str(self.dir / "registry"),
            "KV_PROGRAM_FILES": str(self.dir / "programs"),
        })
        if self.headless:
            env["NO_AT_BRIDGE"] = "1"  # the private X server has no accessibility bus to talk to
        if self.args.product_file != PRODUCT_EXE:
            env["KV_SAMPLE_PRODUCT_FILE"] = self.args.product_file
        if self.args.lang:
            locale = LANGUAGES.get(self.args.lang, self.args.lang)
            env["LC_ALL"] = locale if "." in locale else locale + ".UTF-8"
        elif self.root:
            env["LC_ALL"] = "C.UTF-8"  # a bare root has no other locale
        elif "LC_ALL" not in env and "LANG" not in env:
            env["LC_ALL"] = "en_US.UTF-8"
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def start_xvfb(self):
        read_fd, write_fd = os.pipe()
        log = open(self.dir / "xvfb.log", "wb")
        self.xvfb = self.procs.start(
            "Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_fd], [], [], 0.5)
            if ready:
                chunk = os.read(read_fd, 64)
                if not chunk:
                    break
                number += chunk
        os.close(read_fd)
        if not number.strip().isdigit():
            raise DemoError("Xvfb did not start (see %s)" % (self.dir / "xvfb.log"))
        self.display = ":" + number.strip().decode()
        say("private X server %s (no display of yours is touched)" % self.display)

    # ---- the installer ---------------------------------------------------------------------

    def log_text(self):
        text = ""
        folder = self.dir / "tmp" / "vexel_editor"
        if folder.is_dir():
            for entry in sorted(folder.glob("*.log")):
                try:
                    text += entry.read_text("utf-8", "replace")
                except OSError:
                    pass
        return text

    def pages(self):
        return re.findall(r" Page: (\w+)", self.log_text())

    def start_setup(self):
        say("starting kv-setup (%s)" % ("headless, driven by clicks" if self.headless else "click Install in its window"))
        self.setup_log = open(self.dir / "kv-setup.out", "wb")
        cmd = [str(self.dir / "exe" / "kv-setup")]
        if self.root:
            say("inside the root %s, trust store laid out as on %s" % (self.root, self.args.store))
            ca = [] if self.args.store_without_ca else ["--ca", str(self.dir / "tls" / "ca.pem")]
            cmd = (["bash", str(REPO / "scripts" / "run-in-root.sh"), "--root", str(self.root), "--store", self.args.store] +
                   ca + ["--bind", str(self.dir), "--"] + cmd)
        self.setup = self.procs.start("kv-setup", cmd, env=self.environment(),
                                      cwd=str(self.dir / "home"), stdout=self.setup_log, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL)

    def x(self, *cmd):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return run_quiet(list(cmd), env=env)

    def find_window(self, pid, seconds=30):
        def look():
            out = self.x("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", WINDOW_TITLE)
            return out.splitlines()[0] if out else ""
        return wait_until(look, seconds, 0.2)

    def geometry(self, window):
        values = {}
        for line in self.x("xdotool", "getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = value
        try:
            return (int(values["X"]), int(values["Y"])), (int(values["WIDTH"]), int(values["HEIGHT"]))
        except (KeyError, ValueError):
            raise DemoError("cannot read the geometry of window " + window)

    def control_rects(self, size, shown=(), layout=None):
        cmd = [str(self.bin / "kv-ui-preview"), "--list", "--size", "%dx%d" % size]
        if layout:
            cmd += ["--layout", layout]
        for name in shown:
            cmd += ["--show", name]
        out = run_quiet(cmd, env=self.environment())
        rects = {}
        for line in out.splitlines():
            m = re.match(r"\s*(\S+)\s+\S+\s+\(?(-?\d+),\s*(-?\d+),\s*(-?\d+),\s*(-?\d+)\)?", line)
            if m:
                rects[m.group(1)] = tuple(int(m.group(i)) for i in range(2, 6))
        return rects

    def click(self, control, shown=(), window=None, layout=None):
        """Clicks the middle of a control of `window` (the main window), laid out at its size."""
        origin, size = self.geometry(window or self.window)
        if window is None:
            self.size = size
        rects = self.control_rects(size, shown, layout)
        if control not in rects:
            raise DemoError("no control %r in the layout of window %s" % (control, window or self.window))
        left, top, right, bottom = rects[control]
        x = origin[0] + (left + right) // 2
        y = origin[1] + (top + bottom) // 2
        self.x("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def shot(self, name, window=None):
        path = self.dir / "shots" / (name + ".png")
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        if window:
            (ox, oy), (w, h) = self.geometry(window)
            cmd = ["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, ox, oy), "+repage", str(path)]
        else:
            cmd = ["import", "-window", "root", str(path)]
        subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=False)
        if path.exists():
            self.shots.append(path)

    def wait_page(self, page, seconds):
        return bool(wait_until(lambda: page in self.pages(), seconds))

    def end_page(self, log=None):
        pages = re.findall(r" Page: (\w+)", self.log_text() if log is None else log)
        return next((p for p in ("success", "failure") if p in pages), None)

    def boxes(self, log=None):
        return re.findall(r" ShowMsgBox: (\d+)", self.log_text() if log is None else log)

    def end_page_or_box(self, answered):
        """The end page, or "box" when a message box more than `answered` came; one read of the log."""
        log = self.log_text()
        return self.end_page(log) or (len(self.boxes(log)) > answered and "box")

    def other_window(self):
        """The smallest visible window of the installer other than its main window (a box, the splash)."""
        best, best_area = "", None
        for w in self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.setup.pid)).splitlines():
            if w == self.window:
                continue
            try:
                _origin, (width, height) = self.geometry(w)
            except DemoError:
                continue
            if width > 1 and height > 1 and (best_area is None or width * height < best_area):
                best, best_area = w, width * height
        return best

    def main_window_visible(self):
        return self.window in self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.setup.pid)).splitlines()

    def answer_box(self, kind):
        """Screenshots a message box and presses its first button."""
        box = wait_until(self.other_window, 10, 0.1)
        if not box:
            raise DemoError("message box %s did not appear" % kind)
        time.sleep(0.3)
        self.shot("box-" + kind, box)
        self.click("btn_yes", window=box, layout="MessageBox.xml")
        say("answered message box %s" % kind)

    def drive_headless(self):
        self.window = self.find_window(pid=self.setup.pid)
        if not self.window:
            raise DemoError("the installer window did not appear")
        time.sleep(0.5)  # the first frames of the welcome page
        self.shot("welcome", self.window)
        # The settings: language, folder, space.
        self.click("install_setting")
        wait_until(lambda: self.geometry(self.window)[1][1] > self.size[1], 5)
        time.sleep(0.3)
        self.shot("settings-open", self.window)
        # A click synthesised on a server without a window manager can get lost; the press is
        # repeated while the welcome page stays (at most three times).
        for _attempt in range(3):
            self.click("install_btn", shown=("set_layout",))
            if self.wait_page("running", 20):
                break
        else:
            raise DemoError("the running page did not come after Install")
        wait_until(self.end_page, 1.5)
        if not self.end_page():
            self.shot("running", self.window)
        # The end page, answering the message boxes that come before it (a refused package, say).
        deadline = time.monotonic() + self.args.timeout
        answered = 0
        end = None
        while time.monotonic() < deadline:
            got = wait_until(lambda: self.end_page_or_box(answered), deadline - time.monotonic(), 0.02)
            if got == "box":
                self.answer_box(self.boxes()[answered])
                answered += 1
                continue
            end = got or None
            break
        if end is None:
            raise DemoError("neither the success nor the failure page came within %d s" % self.args.timeout)
        if end == "failure":
            time.sleep(0.3)
            self.shot(end, self.window)
            self.click("closebtn")
            return
        # With the automatic launch the window goes from the success page to the launch splash at
        # once; the success page stays only when the product is started by its button.
        if self.main_window_visible() and not self.other_window():
            self.shot(end, self.window)
        # The product starts while the splash shows, and its window opens over the splash's: move it
        # to a corner of the screen so both can be seen.
        product = self.find_product_window(40)
        if product:
            self.x("xdotool", "windowmove", "--sync", product, "40", "40")
        splash = self.other_window()
        if splash:
            time.sleep(0.2)
            self.shot("splash", splash)
        if product:
            self.shot("product", product)
            self.shot("screen")

    def find_product_window(self, seconds):
        def look():
            for window in self.x("xdotool", "search", "--onlyvisible", "--name", "^" + WINDOW_TITLE + "$").splitlines():
                pid = self.x("xdotool", "getwindowpid", window)
                if pid.isdigit() and int(pid) in pids_running_from(self.dir / "programs"):
                    return window
            return ""
        return wait_until(look, seconds, 0.2)

    # ---- the outcome -----------------------------------------------------------------------

    def requests(self):
        out = []
        try:
            with open(self.record, encoding="utf-8", errors="replace") as f:
                for line in f:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass
        except OSError:
            pass
        return out

    def summary(self, package, launched):
        log = self.log_text()
        reqs = self.requests()
        downloads = [r for r in reqs if r.get("path") == PACKAGE_PATH and r.get("method") == "GET"]
        telemetry = {}
        for r in reqs:
            kind = TELEMETRY_PATHS.get(r.get("path", ""))
            if kind:
                telemetry[kind] = telemetry.get(kind, 0) + 1
        installed = self.dir / "programs" / INSTALL_SUBDIR / self.args.product_file
        lines = ["", "Summary"]
        size = package.stat().st_size
        if downloads:
            dl = "  downloaded: %s (%d bytes) in %d range requests" % (human_size(size), size, len(downloads))
            seconds = download_seconds(log)
            if seconds:
                dl += ", %.2f s, %s/s" % (seconds, human_size(size / seconds))
            dl += " (the stand-in paces each connection at %d KiB/s)" % self.pace_kib()
            lines.append(dl)
        else:
            lines.append("  downloaded: nothing")
        md5 = re.findall(r" MD5 of file .* is (\w+), result (-?\d+)", log)
        sig = re.findall(r" VerifyEmbeddedSignature result is (-?\d+)", log)
        lines.append("  MD5 check: %s" % ("passed (%s)" % md5[-1][0] if md5 and md5[-1][1] == "1" else
                                          "failed" if md5 else "not reached"))
        lines.append("  signature check: %s" % ("passed" if sig and sig[-1] == "0" else "failed" if sig else "not reached"))
        lines.append("  pages: " + " -> ".join(["welcome"] + [p for p in self.pages() if p != "welcome"]))
        lines.append("  installed: %s" % (installed if installed.exists() else "no"))
        lines.append("  product launched: %s" % ("yes" if launched else "no"))
        banners = sum(1 for r in reqs if r.get("path", "").startswith("/banners/") and r.get("method") == "GET")
        lines.append("  banners: %d pictures fetched for the carousel" % banners)
        total = sum(telemetry.values())
        detail = ", ".join("%s %d" % (k, v) for k, v in sorted(telemetry.items()))
        lines.append("  telemetry received by the stand-in: %d requests%s" % (total, " (" + detail + ")" if detail else ""))
        if self.shots:
            lines.append("  screenshots: " + ", ".join(p.name for p in self.shots) + " in " + str(self.dir / "shots"))
        lines.append("  demo folder: %s%s" % (self.dir, "" if self.args.keep else " (removed but for shots/ and summary.txt; --keep leaves all)"))
        text = "\n".join(lines) + "\n"
        print(text, flush=True)
        (self.dir / "summary.txt").write_text(text)
        return installed.exists()

    def show_log_tail(self, lines=40):
        """The end of the installer's log, for a run that went wrong."""
        tail = self.log_text().splitlines()[-lines:] if self.dir.exists() else []
        if tail:
            say("the installer's log ends with:")
            print("\n".join("    " + line for line in tail), flush=True)

    def tidy(self):
        if self.args.keep or not self.dir.exists():
            return
        for entry in self.dir.iterdir():
            if entry.name in ("shots", "summary.txt"):
                continue
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry, ignore_errors=True)
            else:
                entry.unlink()

    def run(self):
        self.check_build()
        self.prepare_folder()
        say("demo folder %s (nothing is written outside it)" % self.dir)
        package = self.make_package()
        self.make_banners()
        self.start_vendor_sim(package)
        self.write_settings()
        if self.headless:
            self.start_xvfb()
        else:
            self.display = os.environ["DISPLAY"]
        self.start_setup()
        launched = False
        if self.headless:
            self.drive_headless()
            try:
                self.setup.wait(timeout=30)
            except subprocess.TimeoutExpired:
                say("the installer did not end within 30 s after its last page")
            launched = bool(self.find_product_window(5))
        else:
            self.setup.wait()
            product = self.find_product_window(10)
            launched = bool(product)
            if launched:
                say("the sample product is running: close its window to end the demo (or press Ctrl-C)")
                wait_until(lambda: not pids_running_from(self.dir / "programs"), 24 * 3600, 0.5)
        say("installer exit code %s" % self.setup.returncode)
        installed = self.summary(package, launched)
        ok = installed and launched and self.args.fault != "badsig"
        if self.args.fault == "badsig":
            if "failure" in self.pages() and not installed:
                say("as asked, the package with the broken signature was refused and the failure page shown")
            else:
                say("the broken package was not refused as it should have been")
        return 0 if ok else 1


def main(argv):
    args = parse_args(argv)
    if args.check_args:
        return 0
    demo = Demo(args)

    def stop(signum, _frame):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)  # also when started with Ctrl-C ignored (a background job)
    code = 1
    try:
        code = demo.run()
    except KeyboardInterrupt:
        say("interrupted")
        code = 130
    except DemoError as e:
        say("error: " + str(e))
        demo.show_log_tail()
        code = 1
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        demo.procs.stop_all(extra_roots=[demo.dir])
        demo.tidy()
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
