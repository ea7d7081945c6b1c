"""Whole-process timing of the benchmark programs (bench/run, bench/run-parallel).

Every command is run as its own process; the wall time is taken around the
process and the peak resident set size is what GNU time (/usr/bin/time -f %M)
reports for it.  Time forks the program from its own small process: a child
spawned straight from this harness would inherit the harness's resident size
as its peak.  The runs of
one program are interleaved: each round runs every command once, in an order
rotated from round to round, so that drift of a shared machine falls on all
commands alike.  A first untimed round checks what each command prints.
"""

import argparse
import math
import os
import statistics
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
SUITE = os.path.join(BENCH, "suite")
PARALLEL = os.path.join(BENCH, "parallel")
SELF_TIMING = os.path.join(BENCH, "scripts")

SUITE_PROGRAMS = ["fib", "loop", "matrix", "strings", "hash", "trees", "closures", "sieve"]
PARALLEL_PROGRAMS = ["fib", "trees", "messages"]

# Peer interpreters: label, command, file extension.
PEERS = {
    "lua": ("lua5.4", ["lua5.4"], ".lua"),
    "python": ("python3", ["/usr/bin/python3"], ".py"),
    "perl": ("perl", ["perl"], ".pl"),
}


class Failure(Exception):
    pass


def runOnce(argv, copies=1):
    """Runs argv; returns (seconds, peak RSS in KiB, standard output, status).

    With copies > 1, starts that many instances at once and returns the time
    until the last has ended, the largest peak, the output of the first (the
    status is non-zero when any instance failed or printed something else).
    """
    with tempfile.TemporaryDirectory() as folder, open(os.devnull, "rb") as nothing:
        running = []
        start = time.perf_counter()
        for i in range(copies):
            out = open(os.path.join(folder, f"out{i}"), "w+b")
            rss = os.path.join(folder, f"rss{i}")
            actions = [(os.POSIX_SPAWN_DUP2, nothing.fileno(), 0),
                       (os.POSIX_SPAWN_DUP2, out.fileno(), 1)]
            measured = ["/usr/bin/time", "-f", "%M", "-o", rss] + argv
            pid = os.posix_spawn(measured[0], measured, os.environ, file_actions=actions)
            running.append((pid, out, rss))
        results = []
        for pid, out, rss in running:
            _, status = os.waitpid(pid, 0)
            results.append((pid, out, rss, os.waitstatus_to_exitcode(status)))
        elapsed = time.perf_counter() - start
        texts, peaks, worst = [], [], 0
        for _, out, rss, status in results:
            out.seek(0)
            texts.append(out.read().decode("utf-8", "replace"))
            out.close()
            with open(rss) as report:
                words = report.read().split()
            peaks.append(int(words[-1]) if words and words[-1].isdigit() else 0)
            worst = worst or status
    if len(set(texts)) != 1:
        worst = worst or 1
    return elapsed, max(peaks), texts[0], worst


class Command:
    def __init__(self, label, argv, name=None, copies=1):
        self.label = label
        self.name = name or label
        self.argv = argv
        self.copies = copies
        self.times = []
        self.rss = []
        self.output = None

    def check(self):
        _, _, text, status = runOnce(self.argv, self.copies)
        if status != 0:
            raise Failure(f"{self.label}: exit status {status}: {' '.join(self.argv)}")
        self.output = text.strip()

    def time(self):
        seconds, rss, text, status = runOnce(self.argv, self.copies)
        if status != 0 or text.strip() != self.output:
            raise Failure(f"{self.label}: changed its output or failed: {' '.join(self.argv)}")
        self.times.append(seconds)
        self.rss.append(rss)

    def seconds(self):
        return statistics.median(self.times)

    def mebibytes(self):
        return max(self.rss) / 1024

    def spread(self):
        return max(self.times) / min(self.times)


def printSpread(commands):
    """Names the command whose runs varied most: a measure of the machine's noise."""
    widest = max(commands, key=Command.spread, default=None)
    if widest is not None and len(widest.times) > 1:
        print(f"\nLargest spread of one command's runs (slowest/fastest): "
              f"{widest.spread():.2f} ({widest.name})")


def interleave(commands, runs):
    for command in commands:
        command.check()
    for round in range(runs):
        shift = round % len(commands)
        for command in commands[shift:] + commands[:shift]:
            command.time()


def runAndCompare(program, commands, runs, what):
    """Times the commands in interleaved rounds; True when all ran and printed
    the same text, else reports the failure on standard error."""
    try:
        interleave(commands, runs)
    except Failure as failure:
        print(f"{program}: {failure}", file=sys.stderr)
        return False
    if len({c.output for c in commands}) != 1:
        print(f"{program}: {what} differ: "
              + ", ".join(f"{c.label} {c.output!r}" for c in commands), file=sys.stderr)
        return False
    return True


def pelkLabels(binaries):
    if len(binaries) == 1:
        return ["pelk"]
    return [f"pelk{i + 1}" for i in range(len(binaries))]


def checkBinaries(binaries):
    for binary in binaries:
        if not os.access(binary, os.X_OK):
            raise SystemExit(f"no interpreter at {binary}")


def geometricMean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def printTable(header, rows):
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    for row in [header] + rows:
        cells = [str(cell).ljust(widths[0]) if i == 0 else str(cell).rjust(widths[i])
                 for i, cell in enumerate(row)]
        print("  ".join(cells).rstrip())


def suite(arguments):
    parser = argparse.ArgumentParser(prog="bench/run")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default=",".join(SUITE_PROGRAMS))
    parser.add_argument("--peers", default="lua,python,perl")
    parser.add_argument("pelk", nargs="*", default=[os.path.join(ROOT, "build", "pelk")])
    options = parser.parse_args(arguments)
    binaries = [os.path.abspath(b) for b in options.pelk]
    checkBinaries(binaries)
    peers = [] if options.peers == "none" else options.peers.split(",")
    for peer in peers:
        if peer not in PEERS:
            raise SystemExit(f"unknown peer {peer}")
    programs = options.only.split(",")
    labels = pelkLabels(binaries) + [PEERS[p][0] for p in peers]
    if len(binaries) > 1:
        for label, binary in zip(labels, binaries):
            print(f"{label}: {binary}")
    print(f"{options.runs} interleaved runs per command; median wall time in seconds, "
          "peak resident memory in MiB")

    results = {}
    failed = False
    for program in programs:
        commands = [Command(label, [binary, "-p", SUITE, program], f"{program}, {label}")
                    for label, binary in zip(labels, binaries)]
        for peer in peers:
            label, argv, extension = PEERS[peer]
            commands.append(Command(label, argv + [os.path.join(SUITE, program + extension)],
                                    f"{program}, {label}"))
        if not runAndCompare(program, commands, options.runs, "checksums"):
            failed = True
            continue
        results[program] = commands

    if not results:
        return 1
    ratioLabels = [(p, o) for p in pelkLabels(binaries) for o in labels if o != p
                   and (o in [PEERS[x][0] for x in peers] or labels.index(o) < labels.index(p))]
    header = ["program"] + labels + [f"{p}/{o}" for p, o in ratioLabels]
    rows = []
    ratios = {pair: [] for pair in ratioLabels}
    for program, commands in results.items():
        times = {c.label: c.seconds() for c in commands}
        row = [program] + [f"{times[l]:.3f}" for l in labels]
        for pair in ratioLabels:
            ratio = times[pair[0]] / times[pair[1]]
            ratios[pair].append(ratio)
            row.append(f"{ratio:.2f}")
        rows.append(row)
    rows.append(["geometric mean"] + [""] * len(labels)
                + [f"{geometricMean(ratios[pair]):.2f}" for pair in ratioLabels])
    print()
    print("Time (s)")
    printTable(header, rows)

    print()
    print("Peak resident memory (MiB)")
    memoryRows = [[program] + [f"{c.mebibytes():.1f}" for c in commands]
                  for program, commands in results.items()]
    printTable(["program"] + labels, memoryRows)
    printSpread([c for commands in results.values() for c in commands])
    return 1 if failed else 0


def parallel(arguments):
    parser = argparse.ArgumentParser(prog="bench/run-parallel")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--only", default=",".join(PARALLEL_PROGRAMS))
    parser.add_argument("pelk", nargs="*", default=[os.path.join(ROOT, "build", "pelk")])
    options = parser.parse_args(arguments)
    binaries = [os.path.abspath(b) for b in options.pelk]
    checkBinaries(binaries)
    labels = pelkLabels(binaries)
    cores = os.cpu_count() or 1
    counts = [k for k in (int(t) for t in options.threads.split(",")) if k <= cores]
    if 1 not in counts:
        counts.insert(0, 1)
    if len(binaries) > 1:
        for label, binary in zip(labels, binaries):
            print(f"{label}: {binary}")
    print(f"{cores} cores; {options.runs} interleaved runs per thread count"
          + (" and build" if len(binaries) > 1 else "") + "; median wall time of the whole process")

    header = ["work"] + [f"T({k})" for k in counts] + [f"T(1)/T({k})" for k in counts[1:]] \
        + [f"MiB({k})" for k in counts]
    ceilingHeader = ["work"] + [f"P({k})" for k in counts[1:]] \
        + [f"T(1)/P({k})" for k in counts[1:]]
    rows, ceilingRows = [], []
    timed = []
    failed = False
    for program in options.only.split(","):
        builds = []
        for label, binary in zip(labels, binaries):
            argv = [binary, "-p", PARALLEL]
            suffix = f", {label}" if len(binaries) > 1 else ""
            commands = [Command(f"{program} K={k}{suffix}", argv + [f"-Dthreads={k}", program])
                        for k in counts]
            processes = [Command(f"{program} {k} processes{suffix}",
                                 argv + ["-Dthreads=1", program], copies=k) for k in counts[1:]]
            builds.append((f"{program}{suffix}", commands, processes))
        everything = [c for _, commands, processes in builds for c in commands + processes]
        if not runAndCompare(program, everything, options.runs, "outputs"):
            failed = True
            continue
        timed += everything
        for name, commands, processes in builds:
            times = [c.seconds() for c in commands]
            rows.append([name] + [f"{t:.3f}" for t in times]
                        + [f"{times[0] / t:.2f}" for t in times[1:]]
                        + [f"{c.mebibytes():.1f}" for c in commands])
            ceiling = [c.seconds() for c in processes]
            ceilingRows.append([name] + [f"{t:.3f}" for t in ceiling]
                               + [f"{times[0] / t:.2f}" for t in ceiling])
    print()
    printTable(header, rows)
    if ceilingRows:
        print()
        print("The machine's own ceiling: K processes of one thread each, started together")
        printTable(ceilingHeader, ceilingRows)
    printSpread(timed)

    print()
    print("Self-timing thread scripts")
    for label, binary in zip(labels, binaries):
        prefix = f"{label} " if len(binaries) > 1 else ""
        for script in ["messages", "idle_thread"]:
            _, _, text, status = runOnce([binary, "-p", SELF_TIMING, script])
            print(f"{prefix}{script}: {text.strip()}" if status == 0
                  else f"{prefix}{script}: exit status {status}")
            failed = failed or status != 0
    return 1 if failed else 0


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("suite", "parallel"):
        raise SystemExit("usage: harness.py suite|parallel [options]")
    mode, arguments = sys.argv[1], sys.argv[2:]
    sys.exit(suite(arguments) if mode == "suite" else parallel(arguments))


if __name__ == "__main__":
    main()
