"""Checks of the README and the guides in docs/.

    check_docs.py links SOURCE_DIR
        every relative link and image in README.md and docs/*.md names a
        file of the tree, and every #anchor a heading (or id) of its page;
    check_docs.py quick-start SOURCE_DIR BUILD_DIR
        every sh and python block of the README's quick start runs, in a
        scratch folder that sees the tree and BUILD_DIR as build/, except a
        block right after a <!-- example: WHY --> comment.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^(```|~~~)")
INDENTED = re.compile(r"^( {4}|\t)")


def prose_lines(text):
    """(number, line, line with inline code blanked) outside code blocks."""
    in_fence = False
    previous_blank = True
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        indented_code = previous_blank and INDENTED.match(line)
        if line.strip() == "":
            previous_blank = True
        elif not indented_code:
            previous_blank = False
        if not in_fence and not indented_code:
            yield number, line, re.sub(r"`[^`]*`", "``", line)


def slug(heading):
    """The anchor a code host gives a heading."""
    text = re.sub(r"<[^>]+>", "", heading).replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    seen = {}
    with open(path, encoding="utf-8") as page:
        text = page.read()
    for _, line, _ in prose_lines(text):
        heading = re.match(r"^#{1,6} +(.*?) *#*$", line)
        if heading:
            base = slug(heading.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        found.update(re.findall(r'<a (?:id|name)="([^"]+)"', line))
    return found


def check_links(source):
    pages = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    failures = []
    checked = 0
    for page in pages:
        with open(page, encoding="utf-8") as handle:
            text = handle.read()
        for number, _, line in prose_lines(text):
            targets = re.findall(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", line)
            targets += re.findall(r'(?:src|href)="([^"]+)"', line)
            for target in targets:
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue
                checked += 1
                where = f"{os.path.relpath(page, source)}:{number}"
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.realpath(resolved).startswith(os.path.realpath(source) + os.sep):
                    failures.append(f"{where}: {target} leaves the tree")
                elif not os.path.exists(resolved):
                    failures.append(f"{where}: {target}: no such file")
                elif anchor and resolved.endswith(".md"):
                    if anchor not in anchors(resolved):
                        failures.append(f"{where}: {target}: no heading #{anchor}")
    for failure in failures:
        print(failure)
    print(f"{checked} links in {len(pages)} pages, {len(failures)} broken")
    return 1 if failures or checked == 0 else 0


def quick_start_blocks(readme):
    """(language, code, reason not run or None) for each block of the quick start."""
    with open(readme, encoding="utf-8") as handle:
        text = handle.read()
    section = re.search(r"^## Quick start\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        raise SystemExit("README.md has no Quick start section")
    blocks = []
    pattern = re.compile(r"(?:<!-- example: (.*?) -->\n)?^```(\w+)\n(.*?)^```$", re.M | re.S)
    for match in pattern.finditer(section.group(1)):
        blocks.append((match.group(2), match.group(3), match.group(1)))
    return blocks


def missing_tools(build):
    """What the quick start needs beyond the programs, where it is missing."""
    if not os.path.isdir(os.path.join(build, "python", "ordered_dither")):
        return "the Python module is not built"
    probe = subprocess.run(["/usr/bin/python3", "-c", "import PIL, distributed"], capture_output=True, text=True)
    return probe.stderr.strip().split("\n")[-1] if probe.returncode else None


def check_quick_start(source, build):
    source = os.path.abspath(source)
    missing = missing_tools(build)
    if missing and os.environ.get("CI") != "true":
        print(f"not run: {missing} (sh scripts/test-deps.sh installs what the tests need)")
        return 77
    blocks = quick_start_blocks(os.path.join(source, "README.md"))
    failures = 0
    ran = 0
    scratch = tempfile.mkdtemp(prefix="quick-start-")
    try:
        for entry in os.listdir(source):
            if entry not in ("build", ".git"):
                os.symlink(os.path.join(source, entry), os.path.join(scratch, entry))
        os.symlink(os.path.abspath(build), os.path.join(scratch, "build"))
        env = dict(os.environ, HOME=scratch, PWD=scratch)
        for language, code, not_run in blocks:
            first = code.strip().split("\n")[0]
            if not_run:
                print(f"not run ({not_run}): {first}")
                continue
            if language == "sh":
                command = ["sh", "-e", "-c", code]
            elif language == "python":
                command = ["/usr/bin/python3", "-c", code]
                env["PYTHONPATH"] = os.path.join(scratch, "build", "python")
            else:
                print(f"a {language} block in the quick start: mark it as an example or make it sh")
                failures += 1
                continue
            ran += 1
            result = subprocess.run(command, cwd=scratch, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=900)
            status = "ok" if result.returncode == 0 else f"FAILED with status {result.returncode}"
            print(f"{status}: {first}")
            if result.returncode != 0:
                failures += 1
                print(result.stdout)
    finally:
        shutil.rmtree(scratch)
    print(f"{ran} blocks run, {failures} failed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "links":
        sys.exit(check_links(sys.argv[2]))
    if len(sys.argv) == 4 and sys.argv[1] == "quick-start":
        sys.exit(check_quick_start(sys.argv[2], sys.argv[3]))
    sys.exit(__doc__)
