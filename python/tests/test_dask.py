"""The Dask runner on a real cluster: a scheduler and three workers as
processes on 127.0.0.1 (free ports), every one stopped by its id at the end.
The outputs are held byte for byte against filterhost convert --out-dir on
one machine; a run of 300 A4 pages with one worker killed by SIGKILL midway
still gives every output once, complete, and nothing else."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import numpy
import pytest

distributed = pytest.importorskip("distributed")

import rlfilter  # noqa: E402
import rlfilter.dask  # noqa: E402
from conftest import filterhost, pbm_bytes, picture  # noqa: E402

WORKERS = 3


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """dask scheduler and `dask worker --no-nanny --nthreads 1` processes."""

    def __init__(self, folder):
        self.processes = []
        self.folder = folder
        self.env = dict(os.environ, PYTHONUNBUFFERED="1")
        self.client = None
        port = free_port()
        self.address = "tcp://127.0.0.1:%d" % port
        try:
            self.start("scheduler", ["scheduler", "--host", "127.0.0.1", "--port", str(port), "--no-dashboard"])
            for i in range(WORKERS):
                self.start("worker-%d" % i, ["worker", self.address, "--no-nanny", "--nthreads", "1", "--host",
                                             "127.0.0.1", "--no-dashboard", "--name", "w%d" % i,
                                             "--local-directory", str(folder / ("scratch-%d" % i))])
            self.client = distributed.Client(self.address, timeout="60s")
            self.client.wait_for_workers(WORKERS, timeout=60)
        except BaseException:
            self.stop()
            for log in folder.glob("*.log"):
                sys.stderr.write(log.read_text(errors="replace"))
            raise

    def start(self, name, arguments):
        log = open(self.folder / (name + ".log"), "wb")
        process = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_" + arguments[0]] + arguments[1:],
                                   stdout=log, stderr=subprocess.STDOUT, env=self.env)
        self.processes.append(process)
        return process

    def worker_pids(self):
        """{worker address: process id}, as the workers themselves say."""
        return self.client.run(os.getpid)

    def stop(self):
        """Asks the scheduler to end itself and its workers, then makes sure:
        SIGTERM and, for a worker still closing after a while (a worker
        without a nanny may wait on its own shutdown), SIGKILL, each by its id."""
        try:
            if self.client is not None:
                try:
                    self.client.shutdown()
                except Exception:
                    pass
                self.client.close(timeout=5)
        finally:
            for signal_number, wait in ((None, 10), (signal.SIGTERM, 3), (signal.SIGKILL, 30)):
                for process in self.processes:
                    if signal_number is not None and process.poll() is None:
                        os.kill(process.pid, signal_number)
                for process in self.processes:
                    try:
                        process.wait(timeout=wait)
                    except subprocess.TimeoutExpired:
                        pass


@pytest.fixture(autouse=True)
def fixed_dates(monkeypatch):
    """PDFs made again are the same bytes only with one date for all."""
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")


@pytest.fixture
def cluster(tmp_path):
    made = Cluster(tmp_path)
    try:
        yield made
    finally:
        made.stop()
        assert all(p.poll() is not None for p in made.processes), "a cluster process outlived the test"


def make_inputs(folder, count, width, height, pages=1):
    """`count` inputs of `pages` pages each, all different: one picture, shifted."""
    folder.mkdir()
    base = picture(width + count, height, seed=3)
    paths = []
    for i in range(count):
        path = folder / ("page%02d.pbm" % i)
        path.write_bytes(pbm_bytes([numpy.roll(base, i * 11 + p * 5, axis=0)[:, i:i + width] for p in range(pages)]))
        paths.append(path)
    return paths


def reference(tmp_path, inputs, to, name="reference", flags=()):
    out = tmp_path / name
    filterhost("convert", "--quiet", "--to", to, *flags, "--out-dir", out, *inputs, check=False)
    return out


def same_folders(ours, theirs):
    names = sorted(p.name for p in ours.iterdir())
    assert names == sorted(p.name for p in theirs.iterdir()), "other files than filterhost makes (temporaries?)"
    for name in names:
        assert (ours / name).read_bytes() == (theirs / name).read_bytes(), name


def test_a_few_dozen_pages_then_a_rerun_skips_them(cluster, tmp_path, capsys):
    inputs = make_inputs(tmp_path / "in", 30, 300, 200)
    damaged = tmp_path / "in" / "damaged.rl"
    filterhost("convert", "--to", "rl", inputs[0], damaged)
    damaged.write_bytes(damaged.read_bytes()[:-50])
    sources = [str(p) for p in inputs[:15]] + ["file://" + str(p) for p in inputs[15:]] + [str(damaged)]
    out = tmp_path / "out"
    report = rlfilter.dask.convert(sources, out, to="pdf", client=cluster.client)
    assert [e.input for e in report] == sources
    assert [e.status for e in report] == ["converted"] * 30 + ["failed"]
    assert "damaged data in row" in report[-1].message and str(damaged) in report[-1].message
    assert all(len(e.outputs) == 1 and os.path.isfile(e.outputs[0]) for e in report[:-1])
    same_folders(out, reference(tmp_path, inputs + [damaged], "pdf"))
    again = rlfilter.dask.convert(sources, out, to="pdf", client=cluster.client, progress=False)
    assert [e.status for e in again] == ["skipped"] * 30 + ["failed"]


def test_pages_split_as_filterhost_names_them(cluster, tmp_path):
    inputs = make_inputs(tmp_path / "in", 4, 90, 40, pages=2)
    out = tmp_path / "out"
    report = rlfilter.dask.convert(inputs, out, to="png", client=cluster.client, progress=False,
                                   resolution=(300, 200))
    assert [len(e.outputs) for e in report] == [2] * 4
    assert [os.path.basename(o) for o in report[0].outputs] == ["page00-1.png", "page00-2.png"]
    ref = tmp_path / "reference"
    filterhost("convert", "--quiet", "--to", "png", "--resolution", "300x200", "--out-dir", ref, *inputs)
    same_folders(out, ref)


def test_jbig2_pages_as_filterhost_makes_them(cluster, tmp_path):
    inputs = make_inputs(tmp_path / "in", 4, 300, 200)
    blank = tmp_path / "in" / "blank.pbm"
    blank.write_bytes(pbm_bytes([numpy.zeros((40, 40), bool)]))
    out = tmp_path / "out"
    report = rlfilter.dask.convert(inputs + [blank], out, to="pdf", client=cluster.client, progress=False,
                                   compress="jbig2", check=True)
    assert [e.status for e in report] == ["converted"] * 5, [e.message for e in report]
    assert [e.notes for e in report[:4]] == [[]] * 4
    (file, words), = report[4].notes
    assert file == str(out / "blank.pdf") and words.startswith("page 1: Group 4")
    assert all(b"/JBIG2Decode" in (out / ("page%02d.pdf" % i)).read_bytes() for i in range(4))
    theirs = reference(tmp_path, inputs + [blank], "pdf", flags=("--compress", "jbig2", "--check"))
    same_folders(out, theirs)
    run = subprocess.run([sys.executable, "-m", "rlfilter.dask", cluster.address, "--compress", "jbig2", "--check",
                          "--out-dir", str(tmp_path / "by-cli"), "--quiet", *map(str, inputs + [blank])],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    same_folders(tmp_path / "by-cli", theirs)


@pytest.mark.parametrize("options,says", [
    ({"compress": "jbig2", "to": "tiff"}, "for PDF output, not tiff"),
    ({"compress": "lzma"}, "'lzma'"),
    ({"check": True}, "check is for"),
    ({"threshold": 300}, "threshold"),
    ({"resolution": "fine"}, "resolution"),
    ({"page": -2}, "page"),
    ({"colour": True}, "colour"),
    ({"to": "gif"}, "'gif'"),
])
def test_bad_options_fail_before_anything_runs(tmp_path, options, says):
    source = tmp_path / "x.pbm"
    source.write_bytes(pbm_bytes([picture(8, 8, 1)]))
    with pytest.raises(rlfilter.Error, match=says):
        rlfilter.dask.convert([source], tmp_path / "out", client=object(), **options)
    assert not (tmp_path / "out").exists()


def test_inputs_that_would_make_one_output_are_refused(cluster, tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    for folder in "ab":
        (tmp_path / folder / "x.pbm").write_bytes(pbm_bytes([picture(8, 8, 1)]))
    with pytest.raises(rlfilter.Error, match="would both make"):
        rlfilter.dask.convert([tmp_path / "a" / "x.pbm", tmp_path / "b" / "x.pbm"], tmp_path / "out",
                              client=cluster.client)
    assert not (tmp_path / "out").exists()


# A4 at 300 dpi, as P4 rows of bytes.
A4 = (2480, 3508)
A4_ROW = (A4[0] + 7) // 8


def a4_page(number):
    """A mostly white A4 page, packed: a frame and six blocks of noise (like
    lines of text) whose places and bits follow `number`, so no two pages are
    alike. Drawn into bytes, not pixels: 300 pages are made in a second."""
    page = numpy.zeros((A4[1], A4_ROW), numpy.uint8)
    page[100:104, 12:-12] = 0xFF
    page[-104:-100, 12:-12] = 0xFF
    page[100:-100, 12] |= 0x01
    page[100:-100, -13] |= 0x80
    rng = numpy.random.default_rng(number)
    for line in range(6):
        y = 300 + (number * 37 + line * 480) % (A4[1] - 700)
        x = 20 + (number * 13 + line * 29) % (A4_ROW - 160)
        page[y:y + 40, x:x + 120] = numpy.packbits(rng.random((40, 960)) < 0.2, axis=1)
    return page


def make_a4_inputs(folder, count, pages):
    """`count` PBM inputs of `pages` A4 pages each, every page different."""
    folder.mkdir()
    paths = []
    for i in range(count):
        path = folder / ("doc%03d.pbm" % i)
        with open(path, "wb") as out:
            for p in range(pages):
                out.write(b"P4\n%d %d\n" % A4 + a4_page(i * pages + p).tobytes())
        paths.append(path)
    return paths


def task_starts(client):
    """{task key: how often the scheduler sent it to a worker} of this run's tasks."""
    log = client.run_on_scheduler(lambda dask_scheduler: [(t[0], t[2]) for t in dask_scheduler.transition_log])
    starts = {}
    for key, finish in log:
        if str(key).startswith("rlfilter-convert-") and finish == "processing":
            starts[key] = starts.get(key, 0) + 1
    return starts


def test_300_pages_with_a_worker_killed_midway(cluster, tmp_path):
    # 150 inputs of two A4 pages and a damaged one in their midst, one task each.
    inputs = make_a4_inputs(tmp_path / "in", 150, 2)
    damaged = tmp_path / "in" / "damaged.pbm"
    damaged.write_bytes(inputs[0].read_bytes()[:-1000])
    inputs.insert(75, damaged)
    made = sorted(p.name for p in (tmp_path / "in").iterdir())
    out = tmp_path / "out"
    pids = cluster.worker_pids()
    result, killed = {}, {}

    def run():
        try:
            result["report"] = rlfilter.dask.convert(inputs, out, to="pdf", client=cluster.client, progress=False)
        except BaseException as e:
            result["error"] = e

    started = time.monotonic()
    runner = threading.Thread(target=run)
    runner.start()
    try:
        # The kill comes once a third of the outputs exist, on a worker the
        # scheduler has given tasks to: those, and the results it held that
        # the client had not yet fetched, are lost with it and run again.
        while runner.is_alive() and not killed:
            done = len(list(out.glob("*.pdf"))) if out.exists() else 0
            processing = cluster.client.processing()
            busy = [a for a, keys in processing.items() if keys and a in pids]
            if done >= len(inputs) // 3 and busy:
                victim = busy[0]
                killed[victim] = (list(processing[victim]), done)
                os.kill(pids[victim], signal.SIGKILL)
            else:
                time.sleep(0.002)
    finally:
        runner.join(timeout=300)
    elapsed = time.monotonic() - started
    assert killed, "the run ended before a worker could be killed in it"
    assert "error" not in result, result.get("error")
    report = result["report"]
    (victim, (in_flight, done_then)), = killed.items()
    starts = task_starts(cluster.client)
    retries = sum(n - 1 for n in starts.values())
    print("\ncluster: %d tasks (%d pages), %d worker(s) killed (%s, holding %d task(s), %d outputs made then), "
          "%d task(s) run again, %.2f s" % (len(inputs), 2 * (len(inputs) - 1), len(killed), victim, len(in_flight),
                                             done_then, retries, elapsed))
    assert len(starts) == len(inputs)
    assert [e.input for e in report] == [os.fspath(p) for p in inputs]
    expected = ["failed" if p == damaged else "converted" for p in inputs]
    assert [e.status for e in report] == expected, [e for e in report if e.status != "converted"]
    assert "the file ends early" in report[75].message and str(damaged) in report[75].message
    assert report[75].outputs == [str(out / "damaged.pdf")] and not os.path.exists(report[75].outputs[0])
    # Nothing beside the inputs, and in the out dir just what filterhost makes, byte for byte.
    assert sorted(p.name for p in (tmp_path / "in").iterdir()) == made
    same_folders(out, reference(tmp_path, inputs, "pdf"))
    again = rlfilter.dask.convert(inputs, out, to="pdf", client=cluster.client, progress=False)
    assert [e.status for e in again] == ["failed" if p == damaged else "skipped" for p in inputs]
    # Some 300 MB of pages: not left for pytest's kept folders.
    shutil.rmtree(tmp_path / "in")


def test_the_command_line(cluster, tmp_path):
    inputs = make_inputs(tmp_path / "in", 3, 50, 30)
    bad = tmp_path / "in" / "empty.pbm"
    bad.write_bytes(b"")
    out = tmp_path / "out"
    env = dict(os.environ)
    run = subprocess.run([sys.executable, "-m", "rlfilter.dask", cluster.address, "--to", "rl-g4", "--out-dir",
                          str(out), "--quiet", *map(str, inputs), str(bad)], capture_output=True, text=True,
                         env=env, timeout=120)
    assert run.returncode == 1, run.stderr
    assert "empty file" in run.stderr and str(bad) in run.stderr
    assert sorted(p.name for p in out.iterdir()) == ["page00.rl", "page01.rl", "page02.rl"]
    for path in inputs:
        numpy.testing.assert_array_equal(rlfilter.open(out / (path.stem + ".rl")).read(),
                                         rlfilter.open(path).read())
    assert rlfilter.open(out / "page00.rl").type == "rl-g4"


def test_without_a_client_a_local_cluster_is_made(tmp_path):
    inputs = make_inputs(tmp_path / "in", 3, 40, 20)
    code = ("import sys, rlfilter.dask; report = rlfilter.dask.convert(sys.argv[2:], sys.argv[1], to='tiff', "
            "progress=False); print(' '.join(e.status for e in report))")
    run = subprocess.run([sys.executable, "-c", code, str(tmp_path / "out"), *map(str, inputs)], capture_output=True,
                         text=True, timeout=120)
    assert run.stdout.split() == ["converted"] * 3, run.stderr
    for path in inputs:
        numpy.testing.assert_array_equal(rlfilter.open(tmp_path / "out" / (path.stem + ".tif")).read(),
                                         rlfilter.open(path).read())
