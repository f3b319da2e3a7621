"""Real image viewers under Xvfb open drawings through this build's loaders.

    ViewerTest.py eog|lximage-qt OUTDIR

Each viewer runs on a private X server with a D-Bus session of its own,
a scratch HOME and XDG folders, so it reads only the settings set here and
touches nothing of the machine's. It opens a framed drawing smaller than
its window, windowed at 100 %; the test finds the drawing in screenshots of
the root window and compares every pixel with filterhost's PBM of the same
file. Then it opens each of a table of damaged files: the viewer must show
a window without the drawing, say that the file failed (lximage-qt in its
title; eog, when no row could be read, in an error bar that the test reads
through the accessibility bus, with the library's reason) and stay alive.
The screenshots stay in OUTDIR (the good one also cropped to the viewer's
window, as for the README).

The environment (set by CTest) names filterhost (RLF_FILTERHOST), the
bundled sample (RLF_SAMPLE) and the loaders (GDK_PIXBUF_MODULE_FILE,
XDG_DATA_DIRS, QT_PLUGIN_PATH). Exit 0 passed, 1 failed, 77 skipped (a
program missing when not run as root).
"""
import os
import re
import secrets
import select
import shutil
import signal
import struct
import subprocess
import sys
import time

import numpy

FILTERHOST = os.environ["RLF_FILTERHOST"]
SAMPLE = os.environ["RLF_SAMPLE"]
SCREEN = (1280, 1024)
SKIP = 77
WINDOW_WAIT = 30  # seconds for a window, or the drawing in it, to appear
DAMAGED_ALIVE = 3  # seconds a viewer must stay up after showing a damaged file

# eog windowed, without the sidebar or gallery that could cover the picture,
# never smoothing (it shows 100 % anyway: the window is sized to the image).
EOG_SETTINGS = """[org/gnome/eog/ui]
sidebar=false
image-gallery=false
statusbar=false
[org/gnome/eog/view]
interpolate=false
extrapolate=false
use-background-color=true
background-color='#808080'
"""


# Prints the name of every accessible object of one application, NUL-separated.
ACCESSIBLE_NAMES = """
import sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def names(node, depth):
    yield node.get_name() or ""
    for i in range(node.get_child_count() if depth < 40 else 0):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from names(child, depth + 1)
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        sys.stdout.write("\\0".join(names(app, 0)))
"""


class Failure(Exception):
    pass


PNM_HEAD = {b"P4": re.compile(rb"P4\s+(\d+)\s+(\d+)\s"), b"P6": re.compile(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s")}


def read_pnm(data):
    """(magic, width, height, maxval, pixels) of a P4 or P6 file as filterhost and xwdtopnm write them."""
    head = PNM_HEAD.get(data[:2])
    match = head.match(data) if head else None
    if not match:
        raise Failure("not a P4 or P6 file: %r" % data[:16])
    w, h = int(match.group(1)), int(match.group(2))
    maxval = int(match.group(3)) if data[:2] == b"P6" else 1
    return data[:2], w, h, maxval, data[match.end():]


def pbm_bits(data):
    """A height x width array of a P4 file, 1 black."""
    magic, w, h, _, body = read_pnm(data)
    assert magic == b"P4"
    stride = (w + 7) // 8
    packed = numpy.frombuffer(body[:stride * h], dtype=numpy.uint8).reshape(h, stride)
    return numpy.unpackbits(packed, axis=1)[:, :w]


def write_pbm(path, bits):
    h, w = bits.shape
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h) + numpy.packbits(bits, axis=1).tobytes())


def filterhost(*args):
    run = subprocess.run([FILTERHOST, *args], capture_output=True, text=True)
    if run.returncode != 0:
        raise Failure("filterhost %s: %s" % (" ".join(args), run.stderr))


def framed_sample(work):
    """The sample inside a dashed frame (runs of 5 black, 3 white), 3 wide,
    with a white gap: a border no viewer's own drawing resembles."""
    inner = pbm_bits(open(SAMPLE, "rb").read())
    h, w = inner.shape
    pad = 6
    bits = numpy.zeros((h + 2 * pad, w + 2 * pad), dtype=numpy.uint8)
    bits[pad:pad + h, pad:pad + w] = inner
    ring = numpy.ones_like(bits)
    ring[3:-3, 3:-3] = 0
    ys, xs = numpy.indices(bits.shape)
    dashes = ((xs + ys) % 8) < 5
    bits |= ring & dashes
    path = os.path.join(work, "framed.pbm")
    write_pbm(path, bits)
    return path


def expected_rgb(path, work):
    """The picture filterhost reads from PATH, as the RGB a viewer shows."""
    out = os.path.join(work, "expected.pbm")
    filterhost("convert", "--to", "pbm", path, out)
    grey = numpy.where(pbm_bits(open(out, "rb").read()) == 1, 0, 255).astype(numpy.uint8)
    return numpy.repeat(grey[:, :, None], 3, axis=2)


def damaged_files(good, work):
    """A table of damaged copies of GOOD: (name, path, whether rows come
    before the damage, filterhost's reason for refusing it)."""
    data = open(good, "rb").read()
    third = len(data) // 3
    cases = (
        ("cut.rl", data[:len(data) // 2], True),
        ("scrambled.rl", data[:third] + bytes((i * 37 + 11) & 0xFF for i in range(third)) + data[2 * third:], True),
        ("header-cut.rl", data[:64], False),
    )
    table = []
    for name, body, rows_first in cases:
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(body)
        run = subprocess.run([FILTERHOST, "convert", "--to", "pbm", path, "-"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        prefix = "filterhost: %s: " % path
        if run.returncode != 1 or not run.stderr.startswith(prefix):
            raise Failure("filterhost reads the damaged %s: %s" % (name, run.stderr))
        table.append((name, path, rows_first, run.stderr[len(prefix):].strip()))
    return table


def wild_xauthority(path, cookie):
    """An authority file whose one MIT-MAGIC-COOKIE-1 entry serves any display
    (family FamilyWild, no address or number), so it is written before the
    server has picked its display number; the server reads it with -auth."""
    def field(b):
        return struct.pack(">H", len(b)) + b
    with open(path, "wb") as f:
        os.fchmod(f.fileno(), 0o600)
        f.write(struct.pack(">H", 0xFFFF) + field(b"") + field(b"") + field(b"MIT-MAGIC-COOKIE-1") + field(cookie))


class Session:
    """A private X server, a session bus and a scratch home (eog's settings
    in it); every process it starts is ended on close."""

    def __init__(self, work):
        self.work = work
        self.home = os.path.join(work, "home")
        shutil.rmtree(self.home, ignore_errors=True)
        self.env = dict(os.environ)
        dirs = {"HOME": "", "XDG_CONFIG_HOME": ".config", "XDG_CACHE_HOME": ".cache",
                "XDG_DATA_HOME": ".local/share", "XDG_STATE_HOME": ".local/state", "XDG_RUNTIME_DIR": "runtime"}
        for name, sub in dirs.items():
            self.env[name] = os.path.join(self.home, sub)
            os.makedirs(self.env[name], mode=0o700, exist_ok=True)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "SESSION_MANAGER", "XDG_SESSION_TYPE",
                     "NO_AT_BRIDGE"):
            self.env.pop(name, None)
        self.env.update({"GSETTINGS_BACKEND": "keyfile", "GDK_BACKEND": "x11", "QT_QPA_PLATFORM": "xcb",
                         "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write(EOG_SETTINGS)
        self.xauthority = os.path.join(self.home, "Xauthority")
        wild_xauthority(self.xauthority, secrets.token_bytes(16))
        self.env["XAUTHORITY"] = self.xauthority
        self.server = None
        self.bus = None
        self.viewer = None

    def start(self):
        """The X server, then the session bus: each says where it listens on a pipe."""
        self.server, number = self.spawn(
            "Xvfb", ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp",
                     "-auth", self.xauthority, "-br", "-noreset"])
        if not number.isdigit():
            raise Failure("Xvfb gave no display number (see %s)" % os.path.join(self.work, "Xvfb.log"))
        self.env["DISPLAY"] = ":" + number
        # A bus of the test's own, as dbus-run-session would start, so that
        # the test can also read the viewer's accessibility tree on it.
        self.bus, address = self.spawn(
            "dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"])
        if not address.startswith("unix:"):
            raise Failure("dbus-daemon gave no address (see %s)" % os.path.join(self.work, "dbus-daemon.log"))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def spawn(self, name, command):
        """(process, first line it writes on the pipe named by {fd}), the process in a group of its own."""
        read_end, write_end = os.pipe()
        try:
            with open(os.path.join(self.work, name + ".log"), "w") as log:
                process = subprocess.Popen([a.replace("{fd}", str(write_end)) for a in command], env=self.env,
                                           pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
            os.close(write_end)
            write_end = -1
            return process, read_line(read_end, WINDOW_WAIT)
        finally:
            if write_end >= 0:
                os.close(write_end)
            os.close(read_end)

    def start_viewer(self, command, log):
        self.stop_viewer()
        self.viewer = subprocess.Popen(command, env=self.env, cwd=self.work, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)

    def viewer_alive(self):
        return self.viewer is not None and self.viewer.poll() is None

    def stop_viewer(self):
        end_group(self.viewer)
        self.viewer = None

    def close(self):
        self.stop_viewer()
        # The bus's group holds what it started on request (the accessibility bus).
        for process in (self.bus, self.server):
            end_group(process)
        self.bus = self.server = None

    def accessible_names(self, application):
        """The names of everything APPLICATION shows through the accessibility bus, or [] if unreadable."""
        try:
            run = subprocess.run(["/usr/bin/python3", "-c", ACCESSIBLE_NAMES, application], env=self.env,
                                 capture_output=True, timeout=WINDOW_WAIT)
        except subprocess.TimeoutExpired:
            return []
        return run.stdout.decode(errors="replace").split("\0") if run.returncode == 0 else []

    def run(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, timeout=WINDOW_WAIT)

    def screenshot(self):
        """The root window as a height x width x 3 array of 8-bit RGB."""
        xwd = self.run("xwd", "-root", "-silent")
        if xwd.returncode != 0:
            raise Failure("xwd: %s" % xwd.stderr.decode(errors="replace"))
        pnm = subprocess.run(["xwdtopnm"], input=xwd.stdout, capture_output=True, timeout=WINDOW_WAIT)
        magic, w, h, maxval, body = read_pnm(pnm.stdout)
        if magic != b"P6":
            raise Failure("xwdtopnm gave %r" % magic)
        dtype = numpy.dtype(">u2" if maxval > 255 else "u1")
        pixels = numpy.frombuffer(body[:w * h * 3 * dtype.itemsize], dtype=dtype).reshape(h, w, 3)
        return (pixels.astype(numpy.uint32) * 255 // maxval).astype(numpy.uint8)

    def windows(self):
        """(name, x, y, width, height) of each top-level window on the screen."""
        listing = self.run("xwininfo", "-root", "-children")
        found = []
        for line in listing.stdout.decode(errors="replace").splitlines():
            line = line.strip()
            if not line.startswith("0x") or '"' not in line:
                continue
            name = line.split('"')[1]
            geometry = line.split()[-2]  # WxH+X+Y
            size, _, place = geometry.partition("+")
            w, h = (int(v) for v in size.split("x"))
            x, y = (int(v) for v in place.split("+")[:2])
            found.append((name, x, y, w, h))
        return found


def read_line(fd, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while not data.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(fd, 64)
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def end_group(process):
    """SIGTERM to the process's group, then SIGKILL if it lingers; reaped either way."""
    if process is None:
        return
    for sig, grace in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(grace)
            break
        except subprocess.TimeoutExpired:
            continue
    try:  # the group may outlive its leader (a D-Bus daemon, say)
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def find_drawing(screen, want):
    """(x, y) where WANT appears exactly in SCREEN, or None. Probe points
    narrow the candidates; each survivor is compared whole."""
    h, w, _ = want.shape
    H, W, _ = screen.shape
    if h > H or w > W:
        return None
    grey = screen[:, :, 0]
    rng = numpy.random.default_rng(7)
    probes = [(0, 0), (h - 1, w - 1)] + [tuple(p) for p in rng.integers(0, (h, w), size=(64, 2))]
    mask = numpy.ones((H - h + 1, W - w + 1), dtype=bool)
    for dy, dx in probes:
        mask &= grey[dy:dy + H - h + 1, dx:dx + W - w + 1] == want[dy, dx, 0]
    for y, x in zip(*numpy.nonzero(mask)):
        if numpy.array_equal(screen[y:y + h, x:x + w], want):
            return int(x), int(y)
    return None


def save_png(pixels, path):
    h, w, _ = pixels.shape
    png = subprocess.run(["pnmtopng", "-compression", "9"], input=b"P6\n%d %d\n255\n" % (w, h) + pixels.tobytes(),
                         capture_output=True, timeout=WINDOW_WAIT)
    if png.returncode != 0:
        raise Failure("pnmtopng: %s" % png.stderr.decode(errors="replace"))
    with open(path, "wb") as f:
        f.write(png.stdout)


class Viewer:
    """How to start a viewer, the kind of file it gets, its window's title for
    a path, what that title adds when a file failed to load, whether it
    shows an error with the library's message when no row could be read, and
    whether it keeps the rows read before damage (on white paper)."""

    def __init__(self, name, command, kind, title, failed_title=None, error_bar=False, keeps_rows=False):
        self.name, self.command, self.kind, self.title = name, command, kind, title
        self.failed_title, self.error_bar, self.keeps_rows = failed_title, error_bar, keeps_rows


VIEWERS = {
    # eog sizes its window to the picture and draws it unscaled at 100 %. Of
    # a damaged file it keeps the rows read before the damage without a word,
    # or, when there are none, shows an error bar with the library's message.
    "eog": Viewer("eog", ["eog", "--new-instance"], "rl", os.path.basename, error_bar=True, keeps_rows=True),
    # lximage-qt's title says the file failed: Qt's reader gives it no more.
    "lximage-qt": Viewer("lximage-qt", ["lximage-qt"], "rl-g4", lambda path: path, "(Failed to Load)"),
}


def wait_for_drawing(session, viewer, want):
    """(last screenshot, where WANT is in it or None), polling until it appears or the wait ends."""
    deadline = time.monotonic() + WINDOW_WAIT
    screen, place = None, None
    while place is None and time.monotonic() < deadline:
        if not session.viewer_alive():
            raise Failure("%s ended (status %s) before showing the drawing" % (viewer.name, session.viewer.returncode))
        time.sleep(0.3)
        screen = session.screenshot()
        place = find_drawing(screen, want)
    return screen, place


def wait_for_window(session, viewer, path):
    """The viewer's window for PATH, (name, x, y, width, height), or None once the wait ends or it exits."""
    deadline = time.monotonic() + WINDOW_WAIT
    while session.viewer_alive() and time.monotonic() < deadline:
        time.sleep(0.3)
        window = next((w for w in session.windows() if w[0].startswith(viewer.title(path))), None)
        if window:
            return window
    return None


def show_good(session, viewer, work, out):
    """The framed drawing shown pixel for pixel; (its path, its RGB)."""
    path = os.path.join(work, "drawing.rl")
    filterhost("convert", "--to", viewer.kind, framed_sample(work), path)
    want = expected_rgb(path, work)
    with open(os.path.join(out, viewer.name + ".log"), "w") as log:
        session.start_viewer(viewer.command + [path], log)
    screen, place = wait_for_drawing(session, viewer, want)
    shot_path = os.path.join(out, viewer.name + "-screen.png")
    save_png(screen, shot_path)
    print("%s: screenshot %s" % (viewer.name, shot_path))
    if place is None:
        raise Failure("%s: the %d x %d drawing is not shown pixel for pixel within %d s"
                      % (viewer.name, want.shape[1], want.shape[0], WINDOW_WAIT))
    print("%s: every pixel of the %d x %d drawing shown at %d,%d" % (viewer.name, want.shape[1], want.shape[0], *place))
    window = wait_for_window(session, viewer, path)
    if window:
        _, x, y, w, h = window
        window_path = os.path.join(out, viewer.name + "-window.png")
        save_png(numpy.ascontiguousarray(screen[max(y, 0):y + h, max(x, 0):x + w]), window_path)
        print("%s: its window %s" % (viewer.name, window_path))
    session.stop_viewer()
    return path, want


def rows_then_paper(screen, want, reason):
    """Whether SCREEN shows WANT's rows above the damaged one the library
    names in REASON ("... in row N of H", from 1), and white below them."""
    match = re.search(r"in row (\d+) of", reason)
    rows = int(match.group(1)) - 1 if match else 0
    if rows < 16:
        return False
    place = find_drawing(screen, want[:16])
    if place is None:
        return False
    x, y = place
    shown = screen[y:y + want.shape[0], x:x + want.shape[1]]
    return shown.shape == want.shape and numpy.array_equal(shown[:rows], want[:rows]) and bool((shown[rows:] == 255).all())


def error_shown(session, viewer, name, reason):
    """Whether the viewer's accessibility tree holds eog's "Could not load"
    and the library's reason, within the wait."""
    deadline = time.monotonic() + WINDOW_WAIT
    while session.viewer_alive() and time.monotonic() < deadline:
        names = session.accessible_names(viewer.name)
        if any(n.startswith("Could not load image") and name in n for n in names) and \
                any(n.endswith(reason) for n in names):
            return True
        time.sleep(0.5)
    return False


def show_damaged(session, viewer, good, want, work, out):
    """Each damaged file: a window appears, the drawing does not, the viewer
    stays alive and says what it can."""
    failed = []
    for name, path, rows_first, reason in damaged_files(good, work):
        label = "%s %s" % (viewer.name, name)
        with open(os.path.join(out, "%s-%s.log" % (viewer.name, name)), "w") as log:
            session.start_viewer(viewer.command + [path], log)
        window = wait_for_window(session, viewer, path)
        if window is None:
            failed.append("%s: no window (alive: %s)" % (label, session.viewer_alive()))
            continue
        said = not (viewer.error_bar and not rows_first) or error_shown(session, viewer, name, reason)
        time.sleep(DAMAGED_ALIVE)
        window = next((w for w in session.windows() if w[0].startswith(viewer.title(path))), window)
        screen = session.screenshot()
        save_png(screen, os.path.join(out, "%s-%s.png" % (viewer.name, name)))
        if not session.viewer_alive():
            failed.append("%s: ended (status %s) after opening it" % (label, session.viewer.returncode))
        elif find_drawing(screen, want) is not None:
            failed.append("%s: the whole drawing shown from a damaged file" % label)
        elif viewer.failed_title and viewer.failed_title not in window[0]:
            failed.append("%s: title %r does not say %r" % (label, window[0], viewer.failed_title))
        elif not said:
            failed.append("%s: no error naming the file and the library's reason %r" % (label, reason))
        elif viewer.keeps_rows and rows_first and not rows_then_paper(screen, want, reason):
            failed.append("%s: not the rows before the damage (%s) on white" % (label, reason))
        else:
            print("%s: window %r, no drawing, still running%s"
                  % (label, window[0], ", error: " + reason if viewer.error_bar and not rows_first else ""))
        session.stop_viewer()
    return failed


def main():
    viewer, out = VIEWERS[sys.argv[1]], os.path.abspath(sys.argv[2])
    missing = [p for p in (viewer.command[0], "Xvfb", "dbus-daemon", "xwd", "xwininfo", "xwdtopnm", "pnmtopng")
               if shutil.which(p) is None]
    if viewer.error_bar and subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('Atspi', '2.0')"],
                                           stderr=subprocess.DEVNULL).returncode:
        missing.append("gir1.2-atspi-2.0")
    if missing:
        print("not installed: %s (./dev installs them)" % " ".join(missing))
        return 1 if os.geteuid() == 0 else SKIP
    os.makedirs(out, exist_ok=True)
    work = os.path.join(out, viewer.name + "-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    session = Session(work)
    try:
        session.start()
        good, want = show_good(session, viewer, work, out)
        failed = show_damaged(session, viewer, good, want, work, out)
    except (Failure, subprocess.TimeoutExpired) as e:
        failed = [str(e)]
    finally:
        session.close()
    for line in failed:
        print("FAIL:", line, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
