"""Many files converted on a dask.distributed cluster, one task per input.

    from distributed import Client
    import rlfilter.dask
    report = rlfilter.dask.convert(files, "out/", to="pdf", client=Client("tcp://head:8786"))

or from a shell: python3 -m rlfilter.dask tcp://head:8786 --to pdf --out-dir out/ FILE...

Outputs are named as `filterhost convert --out-dir` names them: DIR/<stem>.<ext>,
and DIR/<stem>-<page>.<ext> (pages from 1) for each page of an input of several
pages converted into a type that holds one image. Each output appears only
when complete (the library places it so), so a task that dies leaves nothing
behind, and a run again skips every input whose outputs are all there.
Inputs are paths or file:// URLs the workers can read (a shared folder);
the out dir likewise.
"""
import argparse
import dataclasses
import os
import sys
import time
import typing
import uuid

import rlfilter

__all__ = ["Entry", "convert", "main"]


@dataclasses.dataclass
class Entry:
    """What became of one input: status "converted", "skipped" (every output
    there already) or "failed" (message says why); outputs: the paths its
    outputs have (or would have); notes: what its conversions chose, as
    rlfilter.convert's .notes (a page left in Group 4)."""

    input: str
    status: str
    outputs: typing.List[str]
    message: typing.Optional[str] = None
    notes: typing.List[typing.Tuple[str, str]] = dataclasses.field(default_factory=list)


def _local_path(name):
    """A path or a file:// URL as the path the library opens."""
    name = os.fspath(name)
    if "://" not in name:
        return name
    import fsspec.core

    fs, path = fsspec.core.url_to_fs(name)
    protocols = fs.protocol if isinstance(fs.protocol, (tuple, list)) else (fs.protocol,)
    if "file" not in protocols and "local" not in protocols:
        raise rlfilter.Error("%s: only local files and file:// URLs are converted (the library reads by path)" % name,
                             path=name)
    return path


def _stem(path):
    name = os.path.basename(path)
    dot = name.rfind(".")
    return name if dot <= 0 else name[:dot]


def _outputs(path, out_dir, to, page):
    """[(output path, page from 0 or None for every page)], as filterhost's batch plans them."""
    extension = "." + rlfilter.type_extension(to)
    stem = os.path.join(out_dir, _stem(path))
    if page is None and not rlfilter.type_holds_pages(to):
        with rlfilter.open(path) as image:
            pages = image.pages
        if pages > 1:
            return [("%s-%d%s" % (stem, n + 1, extension), n) for n in range(pages)]
    return [(stem + extension, page)]


def convert_one(source, out_dir, to, options, since=None):
    """The task: one input into its outputs in out_dir, those not there yet.
    Outputs all there but one made after `since` (the run's start, a time
    stamp) were made by this run, by a first try of this task whose worker
    was lost before it could say so: converted, not skipped."""
    outputs = []
    try:
        path, folder = _local_path(source), _local_path(out_dir)
        planned = _outputs(path, folder, to, options.get("page"))
        outputs = [out for out, _ in planned]
        missing = [(out, page) for out, page in planned if not os.path.isfile(out)]
        if not missing:
            fresh = since is not None and any(os.stat(out).st_mtime >= since for out in outputs)
            return Entry(source, "converted" if fresh else "skipped", outputs)
        notes = []
        for out, page in missing:
            notes += rlfilter.convert(path, out, to=to, **{**options, "page": page}).notes
        return Entry(source, "converted", outputs, notes=notes)
    except rlfilter.Error as e:
        return Entry(source, "failed", outputs, str(e))
    except Exception as e:  # a task reports, it never takes the run down
        return Entry(source, "failed", outputs, "%s: %s: %s" % (source, type(e).__name__, e))


def convert(sources, out_dir, to="pdf", client=None, progress=True, **options):
    """Converts every input (paths or file:// URLs) into out_dir on the
    cluster of `client` (None: the current client, else a local cluster
    made for the call), one task per input. options: those of
    rlfilter.convert (page from 0, resolution, threshold, title, compress,
    check). Returns one Entry per input, in order, also when a task ran
    twice (a worker lost midway: its outputs, made after this call began
    by the clock of the machine calling, count as converted). progress:
    distributed's progress bar while it runs. Bad options and inputs that
    would make one output raise rlfilter.Error before anything runs."""
    import distributed

    kind = rlfilter._type_of(to, "to")
    unknown = sorted(set(options) - set(rlfilter._CONVERT_OPTIONS) - {"to"})
    if unknown or "to" in options:
        raise rlfilter.Error("convert: no option %s" % ", ".join(unknown or ["to (given twice)"]))
    # Bad options fail here, once, not in every task.
    rlfilter._threshold(options.get("threshold"))
    rlfilter._dpi_pair(options.get("resolution"), "resolution")
    if options.get("page") is not None:
        rlfilter._page_number(options["page"])
    rlfilter._compression(options.get("compress"), options.get("check", False), kind, "")
    try:
        listed = [sources] if isinstance(sources, (str, os.PathLike)) else list(sources)
        inputs = list(dict.fromkeys(os.fspath(s) for s in listed))
        out_dir = os.fspath(out_dir)
    except TypeError as e:
        raise rlfilter.Error("convert: the inputs and the out dir are paths or file:// URLs: %s" % e) from None
    # Two inputs that would make one output are refused before anything runs.
    by_stem = {}
    for source in inputs:
        other = by_stem.setdefault(_stem(_local_path(source)), source)
        if other != source:
            raise rlfilter.Error("%s and %s would both make %s in %s" % (other, source, _stem(source), out_dir))
    try:
        os.makedirs(_local_path(out_dir), exist_ok=True)
    except OSError as e:
        raise rlfilter.Error("%s: cannot make the folder: %s" % (out_dir, e.strerror or e), path=out_dir) from None
    own = None
    if client is None:
        try:
            client = distributed.get_client()
        except ValueError:
            own = client = distributed.Client(processes=False, dashboard_address=None)
    try:
        # Keys of this run alone: a run again must not find the last run's results.
        run = uuid.uuid4().hex
        since = time.time()
        keys = ["rlfilter-convert-%s-%d" % (run, i) for i in range(len(inputs))]
        futures = [client.submit(convert_one, s, out_dir, to, options, since, key=k, pure=False)
                   for s, k in zip(inputs, keys)]
        if progress and futures:
            distributed.progress(futures)
        # One gather for all: fetched one by one, results still waiting on a
        # worker that dies are lost and computed again, and each fetch costs a
        # round trip. A task's own failures are entries already; only a task
        # lost outright (its workers died under it too often) raises, and then
        # each is asked for on its own, so the report still has every input.
        try:
            return list(client.gather(futures))
        except Exception:
            pass
        report = []
        for source, future in zip(inputs, futures):
            try:
                report.append(future.result())
            except Exception as e:
                report.append(Entry(source, "failed", [], "%s: %s: %s" % (source, type(e).__name__, e)))
        return report
    finally:
        if own is not None:
            own.close()


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m rlfilter.dask",
                                     description="Convert files on a dask.distributed cluster.")
    parser.add_argument("scheduler", help="the scheduler's address, e.g. tcp://head:8786")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--to", default="pdf", help="the output type (default pdf)")
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--page", type=int, help="that page (from 1, as filterhost) of each input")
    parser.add_argument("--resolution", help="DPI or DPIxDPI")
    parser.add_argument("--threshold", type=int)
    parser.add_argument("--title")
    parser.add_argument("--compress", choices=rlfilter._capi.COMPRESSION_NAMES,
                        help="PDF: group4 (default) or jbig2 (lossless, smaller)")
    parser.add_argument("--check", action="store_true", help="with --compress jbig2: each page decoded again")
    parser.add_argument("--quiet", action="store_true", help="no progress bar, failures only")
    arguments = parser.parse_args(argv)
    options = {}
    if arguments.page is not None:
        options["page"] = arguments.page - 1
    if arguments.resolution:
        try:
            options["resolution"] = tuple(float(v) for v in arguments.resolution.lower().split("x"))
        except ValueError:
            parser.error("--resolution: %r is not DPI or DPIxDPI" % arguments.resolution)
    if arguments.threshold is not None:
        options["threshold"] = arguments.threshold
    if arguments.title is not None:
        options["title"] = arguments.title
    if arguments.compress is not None:
        options["compress"] = arguments.compress
    if arguments.check:
        options["check"] = True
    import distributed

    try:
        with distributed.Client(arguments.scheduler, timeout="30s") as client:
            report = convert(arguments.files, arguments.out_dir, to=arguments.to, client=client,
                             progress=not arguments.quiet, **options)
    except rlfilter.Error as e:
        print("rlfilter.dask: %s" % e, file=sys.stderr)
        return 2
    except OSError as e:
        print("rlfilter.dask: %s: %s" % (arguments.scheduler, e), file=sys.stderr)
        return 2
    if not arguments.quiet:
        print()
    for entry in report:
        if entry.status == "failed":
            print("rlfilter.dask: %s" % entry.message, file=sys.stderr)
        elif not arguments.quiet:
            print("%s: %s" % (entry.status, entry.input))
    return 1 if any(e.status == "failed" for e in report) else 0


if __name__ == "__main__":
    # The module's own copy, so the tasks pickle by reference to rlfilter.dask.
    from rlfilter.dask import main as _main

    sys.exit(_main())
