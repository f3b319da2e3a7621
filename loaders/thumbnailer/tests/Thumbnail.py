"""The thumbnailer entry run as GNOME's file manager runs it, its thumbnails
compared pixel for pixel with filterhost preview's of the same size.

  Thumbnail.py factory REFERENCES FILE...
      through GnomeDesktop.DesktopThumbnailFactory (which runs the entry it
      finds under bubblewrap), at both of its sizes
  Thumbnail.py sandbox ENTRY PREFIX REFERENCES FILE...
      the entry's command expanded as the factory expands it and run under
      bwrap with the factory's own binds plus PREFIX, and as the factory runs
      it without a sandbox (its output named without an extension); and the
      factory itself, which cannot see PREFIX in its sandbox, making none
  Thumbnail.py damaged FILE...
      the factory makes no thumbnail and goes on

REFERENCES/<name>-<size>.png is filterhost preview --size <size> of FILE <name>.
"""
import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("GdkPixbuf", "2.0")
gi.require_version("GnomeDesktop", "3.0")
from gi.repository import GdkPixbuf, Gio, GLib, GnomeDesktop  # noqa: E402

TYPE = "image/x-rlfilter"
SIZES = {128: GnomeDesktop.DesktopThumbnailSize.NORMAL, 256: GnomeDesktop.DesktopThumbnailSize.LARGE}


def fail(message):
    sys.exit("FAIL: " + message)


def rows(pixbuf):
    """The pixels, row by row, without the rowstride's padding."""
    data = pixbuf.get_pixels()
    width = pixbuf.get_width() * pixbuf.get_n_channels()
    return [data[y * pixbuf.get_rowstride():][:width] for y in range(pixbuf.get_height())]


def same_pixels(got, reference_png, what):
    want = GdkPixbuf.Pixbuf.new_from_file(reference_png)
    shape = lambda p: (p.get_width(), p.get_height(), p.get_n_channels(), p.get_has_alpha())
    if shape(got) != shape(want):
        fail(f"{what}: {shape(got)}, filterhost preview made {shape(want)}")
    if rows(got) != rows(want):
        fail(f"{what}: other pixels than filterhost preview's")


def uri_and_type(path):
    info = Gio.File.new_for_path(path).query_info("standard::content-type,time::modified", 0, None)
    if info.get_content_type() != TYPE:
        fail(f"{path} is taken for {info.get_content_type()}, not {TYPE}")
    return Gio.File.new_for_path(path).get_uri(), info.get_attribute_uint64("time::modified")


def factory_thumbnail(path, size):
    """The factory's thumbnail of path, or None when it made none."""
    factory = GnomeDesktop.DesktopThumbnailFactory.new(SIZES[size])
    uri, mtime = uri_and_type(path)
    if not factory.can_thumbnail(uri, TYPE, mtime):
        fail(f"the factory has no thumbnailer for {TYPE}")
    try:
        return factory.generate_thumbnail(uri, TYPE)
    except GLib.Error:
        return None


def reference(references, path, size):
    return os.path.join(references, f"{os.path.basename(path)}-{size}.png")


def through_factory(references, files):
    for path in files:
        for size in SIZES:
            got = factory_thumbnail(path, size)
            if got is None:
                fail(f"the factory made no thumbnail of {path} at {size}")
            same_pixels(got, reference(references, path, size), f"the factory's thumbnail of {path} at {size}")
    print(f"factory: {len(files)} files at {sorted(SIZES)}: the entry under /usr, run in the factory's sandbox")


def expand(word, size, infile, outfile):
    """One word of Exec with %s, %u, %i, %o and %% replaced, as the factory does."""
    out, i = [], 0
    while i < len(word):
        if word[i] == "%" and i + 1 < len(word):
            code = word[i + 1]
            out.append({"s": str(size), "i": infile, "o": outfile, "%": "%",
                        "u": GLib.filename_to_uri(infile, None)}.get(code, ""))
            i += 2
        else:
            out.append(word[i])
            i += 1
    return "".join(out)


def factory_binds():
    """The bubblewrap arguments gnome-desktop 43 (Debian 12) runs a thumbnailer
    with, as its debug output shows them, but for its seccomp filter and its
    GStreamer registry folder."""
    args = ["bwrap", "--ro-bind", "/usr", "/usr", "--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache"]
    for name in ("bin", "lib64", "lib", "sbin"):
        path = "/" + name
        if not os.path.exists(path):
            continue
        if os.path.exists("/usr" + path) and os.path.samefile(path, "/usr" + path):
            args += ["--symlink", "/usr" + path, path]
        else:
            args += ["--ro-bind", path, path]
    return args + ["--ro-bind-try", "/var/cache/fontconfig", "/var/cache/fontconfig",
                   "--ro-bind-try", "/etc/alternatives", "/etc/alternatives",
                   "--proc", "/proc", "--dev", "/dev", "--chdir", "/", "--setenv", "GIO_USE_VFS", "local",
                   "--unshare-all", "--die-with-parent"]


def exec_words(entry):
    keys = GLib.KeyFile()
    keys.load_from_file(entry, GLib.KeyFileFlags.NONE)
    return GLib.shell_parse_argv(keys.get_string("Thumbnailer Entry", "Exec"))[1]


def run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{' '.join(command)}: status {done.returncode}: {done.stderr}")


def unsandboxed(entry, path, size):
    """As the factory runs it where it has no sandbox (inside Flatpak): the
    output a temporary file of its own, named without an extension."""
    fd, outfile = tempfile.mkstemp(prefix=".gnome_desktop_thumbnail.")
    os.close(fd)
    try:
        run([expand(word, size, path, outfile) for word in exec_words(entry)])
        return GdkPixbuf.Pixbuf.new_from_file(outfile)
    finally:
        os.unlink(outfile)


def in_sandbox(entry, prefix, path, size):
    words = exec_words(entry)
    with tempfile.TemporaryDirectory() as outdir:
        # The factory keeps the input's extension (glib's "(null)" for none).
        base = os.path.basename(path)
        infile = "/tmp/gnome-desktop-file-to-thumbnail." + (base.rsplit(".", 1)[1] if "." in base else "(null)")
        outfile = "/tmp/gnome-desktop-thumbnailer.png"
        command = factory_binds() + ["--ro-bind", prefix, prefix, "--bind", outdir, "/tmp",
                                     "--ro-bind", path, infile]
        run(command + [expand(word, size, infile, outfile) for word in words])
        # The input's mount point is there too, as in the factory's folder.
        if sorted(os.listdir(outdir)) != sorted([os.path.basename(infile), os.path.basename(outfile)]):
            fail(f"the command left {os.listdir(outdir)} in its output folder")
        return GdkPixbuf.Pixbuf.new_from_file(os.path.join(outdir, "gnome-desktop-thumbnailer.png"))


def through_sandbox(entry, prefix, references, files):
    for path in files:
        for size in SIZES:
            same_pixels(in_sandbox(entry, prefix, path, size), reference(references, path, size),
                        f"the entry's command on {path} at {size}")
            same_pixels(unsandboxed(entry, path, size), reference(references, path, size),
                        f"the entry's command on {path} at {size}, without a sandbox")
        if factory_thumbnail(path, 128) is not None:
            fail(f"the factory made a thumbnail of {path} with the command under {prefix}, outside its sandbox")
    print(f"bwrap: {len(files)} files at {sorted(SIZES)}: the entry under {prefix}, run with the factory's"
          " binds plus the prefix, and without a sandbox (the factory itself, without the prefix, makes none)")


def damaged(files):
    for path in files:
        if factory_thumbnail(path, 128) is not None:
            fail(f"the factory made a thumbnail of the damaged {path}")
    print(f"damaged: {len(files)} files, no thumbnail, the factory's process alive")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "factory":
        through_factory(sys.argv[2], sys.argv[3:])
    elif mode == "sandbox":
        through_sandbox(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    else:
        damaged(sys.argv[2:])
