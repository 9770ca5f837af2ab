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
(through bench/quality/quality.py --report), the usage lines from the
built programs' and Python commands' --help. With --check nothing is written, and the exit
status is 1 when a committed table differs from what its source gives.

The copies that stay in prose are checked, never written: the manual pages'
options, synopses and usage lines against the built tools' --help (as man
renders the pages), the example messages of the manual and the guide against
what a program prints for them, and the manual's table of the fixed palette
against common/colour_model.h, the README's test labels against ctest's. A difference there is an exit status of 1 either way.
"""
import os
import re
import subprocess
import sys
import tempfile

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


def run(argv, **options):
    done = subprocess.run(argv, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise SystemExit(f"tables.py: {' '.join(argv)} exited with {done.returncode}: {done.stderr.strip()}")
    return done.stdout


def program_help(build):
    """The --help of the registry's first program, named without its folder."""
    program = strategies(build)[0][1]
    return run([os.path.join(build, "bin", program), "--help"]).replace(os.path.join(build, "bin", program), program)


def folder_help(build):
    return run([os.path.join(build, "bin", "dither_folder"), "--help"])


def usage_line(help_text):
    first = help_text.split("\n", 1)[0]
    if not first.startswith("Usage: "):
        raise SystemExit(f"tables.py: --help does not begin with its usage line: {first}")
    return first[len("Usage: "):]


def program_usage(build):
    return "```\n" + usage_line(program_help(build)) + "\n```"


def folder_usage(build):
    return "```\n" + usage_line(folder_help(build)) + "\n```"


class NotBuilt(Exception):
    """A table whose source this build leaves out."""


def python_usage(module):
    """A Python command's usage as argparse prints it at 80 columns."""
    def usage(build):
        # A build may leave the module out (the sanitizer's does); the main
        # build, whose Python tests need it, checks these tables.
        if not os.path.isdir(os.path.join(build, "python", "ordered_dither")):
            raise NotBuilt(f"the Python module is not built in {build}")
        text = run(["/usr/bin/python3", "-m", module, "--help"],
                   env=dict(os.environ, PYTHONPATH=os.path.join(build, "python"), COLUMNS="80",
                            PYTHONDONTWRITEBYTECODE="1"))
        lines = text.split("\n\n", 1)[0].split("\n")
        if not lines[0].startswith("usage: "):
            raise SystemExit(f"tables.py: python3 -m {module} --help does not begin with its usage")
        return "```\n" + "\n".join([lines[0][len("usage: "):]] + [line[len("usage: "):] for line in lines[1:]]) + "\n```"
    return usage


def help_options(help_text):
    """Each option of a --help as (short, long, argument)."""
    found = set()
    for line in help_text.split("\n"):
        option = re.match(r"^  (?:-(\w), |    )--([\w-]+)(?:=(\w+))?(?: {2,}|$)", line)
        if option:
            found.add(option.groups())
    return found


def manual(page):
    """A manual page as man renders it, one paragraph a line."""
    return run(["man", "-l", os.path.join(ROOT, "docs", "man", page)],
               env=dict(os.environ, MANWIDTH="250", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8"))


def section(rendered, name):
    found = re.search(r"^" + name + r"\n(.*?)(?=^\S)", rendered, re.S | re.M)
    return found.group(1) if found else ""


def manual_options(rendered):
    """Each option the OPTIONS section describes as (short, long, argument)."""
    found = set()
    for line in section(rendered, "OPTIONS").split("\n"):
        if not re.match(r"^ {7}-", line):
            continue
        tag = re.split(r" {2,}", line.strip())[0]
        short = re.search(r"(?<![-\w])-(\w)\b", tag)
        long = re.search(r"--([\w-]+)", tag)
        argument = re.search(r"\b([A-Z]{2,})\b", tag)
        found.add(tuple(m.group(1) if m else None for m in (short, long, argument)))
    return found


def compare_options(page, rendered, help_text, tool):
    told, described = help_options(help_text), manual_options(rendered)
    problems = [f"{page}: OPTIONS lacks {show(o)}, which {tool} --help lists" for o in sorted(told - described, key=str)]
    problems += [f"{page}: OPTIONS describes {show(o)}, which {tool} --help does not list"
                 for o in sorted(described - told, key=str)]
    return problems


def show(option):
    short, long, argument = option
    return ", ".join(filter(None, [short and "-" + short, long and "--" + long])) + (f" {argument}" if argument else "")


def synopsis_lines(rendered):
    return [line.strip() for line in section(rendered, "SYNOPSIS").split("\n") if line.strip()]


def check_program_manual(build):
    """The programs' manual (one made from the template) against a program's --help."""
    program = strategies(build)[0][1]
    page = f"{program}.1"
    rendered, help_text = manual(page), program_help(build)
    usage = usage_line(help_text)
    problems = compare_options(page, rendered, help_text, program)
    if usage not in synopsis_lines(rendered):
        problems.append(f"{page}: the SYNOPSIS does not begin with the usage line, {usage}")
    if f"Usage: {usage}" not in [line.strip() for line in section(rendered, "DIAGNOSTICS").split("\n")]:
        problems.append(f"{page}: DIAGNOSTICS does not quote the usage line, Usage: {usage}")
    return problems


def check_folder_manual(build):
    """dither_folder's manual against its --help: options, synopsis and the programs it names."""
    page = "dither_folder.1"
    rendered, help_text = manual(page), folder_help(build)
    usage = usage_line(help_text)
    problems = compare_options(page, rendered, help_text, "dither_folder")
    if usage not in synopsis_lines(rendered):
        problems.append(f"{page}: the SYNOPSIS is not the usage line, {usage}")
    listed = re.findall(r"^  (\S+ +\S+)$", help_text.split("\n\n")[1] if help_text.count("\n\n") else "", re.M)
    if not listed:
        raise SystemExit("tables.py: dither_folder --help lists no programs")
    described = [line.strip() for line in section(rendered, "DESCRIPTION").split("\n")]
    if not all(entry in described for entry in listed):
        problems.append(f"{page}: the DESCRIPTION's list of programs is not the one dither_folder --help gives")
    return problems


def check_default_palette(build):
    """The manual's table of the fixed 16 colours against common/colour_model.h, the README's test labels against ctest's."""
    with open(os.path.join(ROOT, "common", "colour_model.h"), encoding="utf-8") as source:
        table = re.search(r"constexpr uint32_t pal\[\d+\] = \{(.*?)\};", source.read(), re.S)
    if not table:
        raise SystemExit("tables.py: no fixed palette (pal) found in common/colour_model.h")
    colours = [f"#{int(value, 16):06X}" for value in re.findall(r"0x([0-9A-Fa-f]{6})", table.group(1))]
    page = f"{strategies(build)[0][1]}.1"
    listed = dict((int(i), c) for i, c in re.findall(r"\b(\d+) (#[0-9A-F]{6})\b", section(manual(page), "DESCRIPTION")))
    if listed != dict(enumerate(colours)):
        return [f"{page}: the DESCRIPTION's table of the fixed palette is not common/colour_model.h's"]
    return []


def check_messages(build):
    """The manual's and the guide's example messages, as a program prints them
    for the cases they name (all but the full disk, which takes one)."""
    program = strategies(build)[0][1]
    binary = os.path.join(build, "bin", program)
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "notes.txt"), "w") as notes:
            notes.write("not a picture\n")
        os.mkdir(os.path.join(scratch, "photos"))
        with open(os.path.join(scratch, "inks.gpl"), "w") as inks:
            inks.write("GIMP Palette\nName: inks\n#\n0 0 0\n255 255 255\n128 128 128\n300 0 0\n")
        cases = [["cat.png", "out.png"], ["notes.txt", "out.png"], ["photos", "out.png"],
                 ["-p", "inks.gpl", "notes.txt", "out.png"], ["-p", "#000000,#FFF", "notes.txt", "out.png"]]
        printed = []
        for arguments in cases:
            done = subprocess.run([binary] + arguments, cwd=scratch, capture_output=True, text=True)
            if done.returncode != 1 or done.stderr.count("\n") != 1:
                raise SystemExit(f"tables.py: {program} {' '.join(arguments)} did not fail with one line: {done.stderr!r}")
            printed.append(done.stderr.strip().replace(binary, program))
    page = f"{program}.1"
    shown = [line.strip() for line in section(manual(page), "DIAGNOSTICS").split("\n")]
    problems = [f"{page}: DIAGNOSTICS does not show {line}" for line in printed if line not in shown]
    with open(os.path.join(ROOT, "docs", "cli.md"), encoding="utf-8") as guide:
        flowing = re.sub(r"\s+", " ", guide.read())
    quoted = printed[3].replace(program, "kestrel_ordered_dither_2b")
    if f"`{quoted}`" not in flowing:
        problems.append(f"docs/cli.md does not quote the message {quoted}")
    return problems


def check_labels(build):
    """The README's test labels against those ctest lists."""
    listed = run(["ctest", "--test-dir", build, "--print-labels"])
    labels = set(re.findall(r"^  (\S+)$", listed.split("All Labels:", 1)[-1], re.M))
    if not labels:
        raise SystemExit(f"tables.py: ctest lists no labels in {build}")
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        flowing = re.sub(r"\s+", " ", readme.read())
    told = re.search(r"labels to choose by: (.*?)\. So ", flowing)
    named = set(re.findall(r"`(\w+)`", told.group(1))) if told else set()
    # One way only: a build without the page or the module has fewer labels.
    return [f"README.md: the test labels lack `{label}`, which ctest lists" for label in sorted(labels - named)]


# Copies of a tool's output that stay in prose, each checked against it:
# (what, the check, which gives one line per difference)
CHECKS = (
    ("the programs' manual", check_program_manual),
    ("dither_folder's manual", check_folder_manual),
    ("the fixed palette", check_default_palette),
    ("the example messages", check_messages),
    ("the test labels", check_labels),
)

# (guide, table, source named in its marker, what makes it)
TABLES = (
    ("docs/cli.md", "programs", "the strategy registry", programs_table),
    ("docs/cli.md", "pico-8 gallery", "the strategy registry", pico8_table),
    ("docs/cli.md", "palette formats", "common/palette_parse.cpp", palette_formats_table),
    ("docs/cli.md", "usage", "the programs' --help", program_usage),
    ("docs/cli.md", "dither_folder usage", "dither_folder --help", folder_usage),
    ("docs/python.md", "command usage", "python3 -m ordered_dither --help", python_usage("ordered_dither")),
    ("docs/python.md", "cluster usage", "python3 -m ordered_dither.cluster --help",
     python_usage("ordered_dither.cluster")),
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
    left_out = 0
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
        try:
            table = make(build) + "\n"
        except NotBuilt as reason:
            print(f"tables.py: the {name} table is not checked: {reason}")
            left_out += 1
            continue
        if found.group(1) == table:
            continue
        stale.append(f"{guide}: the {name} table is not what {source} gives")
        if not check:
            text = text[:found.start(1)] + table + text[found.end(1):]
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(text)
    differences = [line for _, check_one in CHECKS for line in check_one(build)]
    for line in stale:
        print(line if check else line.replace(" is not ", " was not ") + "; written again")
    for line in differences:
        print(line)
    if check and stale:
        print("run /usr/bin/python3 docs/tables.py to write them again")
    if differences:
        print("these copies are edited by hand: make them say what the tools say")
    if (check and stale) or differences:
        return 1
    print(f"{len(TABLES) - left_out - len(stale) if check else len(TABLES) - left_out} tables as their sources give them, "
          f"{len(CHECKS)} copies as their tools and sources give them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
