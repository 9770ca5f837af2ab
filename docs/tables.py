"""Writes the tables of the guides from the figures and lists they show.

    tables.py [--check] [BUILD_DIR]

Each table stands between two markers in its guide,

    <!-- begin NAME: written by docs/tables.py from SOURCE -->
    ...
    <!-- end NAME -->

and is made again from SOURCE: the programs' table and gallery from the
strategy registry's listing (BUILD_DIR/strategies.txt, which the build
writes), the benchmark's tables from its output as scripts/bench.sh records
it in docs/benchmark/, the quality tables from docs/quality/results.json
(through bench/quality/quality.py --report). With --check nothing is written, and
the exit status is 1 when a committed table differs from what its source
gives.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def strategies(build):
    with open(os.path.join(build, "strategies.txt"), encoding="utf-8") as listing:
        return [line.rstrip("\n").split("|") for line in listing if line.strip()]


def programs_table(build):
    rows = ["| Program | Its mixing plan | On the sample |", "|---|---|---|"]
    for label, program, summary, *_ in strategies(build):
        rows.append(f"| [`{program}`](man/{program}.1) ({label}) | {summary[0].upper() + summary[1:]} | "
                    f"[![{program} on the sample, enlarged crop](gallery/{program}-eye.png)](gallery/{program}.png) |")
    return "\n".join(rows)


def pico8_table(build):
    listed = strategies(build)
    rows = ["| " + " | ".join(label for label, *_ in listed) + " |", "|" + "---|" * len(listed)]
    rows.append("| " + " | ".join(
        f"[![{program} with the PICO-8 palette](gallery/pico-8/{program}-eye.png)](gallery/pico-8/{program}.png)"
        for _, program, *_ in listed) + " |")
    return "\n".join(rows)


def palette_formats_table(build):
    """The palette formats as common/palette_parse.cpp's table lists them."""
    with open(os.path.join(ROOT, "common", "palette_parse.cpp"), encoding="utf-8") as source:
        text = source.read()
    field = r'"([^"]*)"'
    rows = re.findall(r"\{\{" + r",\s*".join([field] * 5) + r"\}", text)
    if not rows:
        raise SystemExit("tables.py: no palette formats found in common/palette_parse.cpp")
    lines = ["| Format | Extension | Told by its content from |", "|---|---|---|"]
    # As the guides list them: the text formats first, the image last.
    for name, extension, _, _, content in rows[1:] + rows[:1]:
        lines.append(f"| {name[0].upper() + name[1:]} | `.{extension}` | {content} |")
    return "\n".join(lines)


def quality_tables(build):
    report = subprocess.run(
        ["/usr/bin/python3", os.path.join(ROOT, "bench", "quality", "quality.py"),
         "--report", os.path.join(ROOT, "docs", "quality", "results.json")],
        capture_output=True, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    if report.returncode != 0 and "ModuleNotFoundError" in report.stderr and os.environ.get("CI") != "true":
        print(f"tables.py: not checked: {report.stderr.strip().splitlines()[-1]}"
              " (sh scripts/test-deps.sh installs what the tests need)")
        sys.exit(77)
    if report.returncode != 0:
        raise SystemExit(f"tables.py: quality.py --report failed: {report.stderr.strip()}")
    return report.stdout.strip()


def recorded(name):
    """A benchmark's output as scripts/bench.sh records it."""
    def output(build):
        with open(os.path.join(ROOT, "docs", "benchmark", name), encoding="utf-8") as handle:
            return handle.read().strip()
    return output


# (guide, table, source named in its marker, what makes it)
TABLES = (
    ("docs/cli.md", "programs", "the strategy registry", programs_table),
    ("docs/cli.md", "pico-8 gallery", "the strategy registry", pico8_table),
    ("docs/cli.md", "palette formats", "common/palette_parse.cpp", palette_formats_table),
    ("docs/benchmarks.md", "programs benchmark", "docs/benchmark/programs.md", recorded("programs.md")),
    ("docs/benchmarks.md", "python benchmark", "docs/benchmark/python.md", recorded("python.md")),
    ("docs/benchmarks.md", "two-core benchmark", "docs/benchmark/programs-two-cores.md",
     recorded("programs-two-cores.md")),
    ("docs/benchmarks.md", "python two-core benchmark", "docs/benchmark/python-two-cores.md",
     recorded("python-two-cores.md")),
    ("docs/benchmarks.md", "automatic palettes benchmark", "docs/benchmark/automatic-palettes.md",
     recorded("automatic-palettes.md")),
    ("docs/benchmarks.md", "frames benchmark", "docs/benchmark/frames.md", recorded("frames.md")),
    ("docs/benchmarks.md", "quality", "docs/quality/results.json", quality_tables),
)


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    if len(rest) > 1 or any(a.startswith("-") for a in rest):
        raise SystemExit(__doc__)
    build = os.path.abspath(rest[0] if rest else os.path.join(ROOT, "build"))
    stale = []
    for guide, name, source, make in TABLES:
        path = os.path.join(ROOT, guide)
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        begin = f"<!-- begin {name}: written by docs/tables.py from {source} -->\n"
        end = f"<!-- end {name} -->"
        pattern = re.compile(re.escape(begin) + r"(.*?)" + re.escape(end), re.S)
        found = pattern.search(text)
        if not found:
            raise SystemExit(f"tables.py: {guide} has no {begin.strip()} ... {end}")
        table = make(build) + "\n"
        if found.group(1) == table:
            continue
        stale.append(f"{guide}: the {name} table is not what {source} gives")
        if not check:
            text = text[:found.start(1)] + table + text[found.end(1):]
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(text)
    for line in stale:
        print(line if check else line.replace(" is not ", " was not ") + "; written again")
    if check and stale:
        print("run /usr/bin/python3 docs/tables.py to write them again")
        return 1
    print(f"{len(TABLES) - len(stale) if check else len(TABLES)} tables as their sources give them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
