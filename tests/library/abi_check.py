"""Holds a library's ABI, as abidw writes it, to the baseline kept in the tree.

A change passes when it only adds: new functions in the newest version node,
and members appended to the records that carry their own size (od_options,
od_file_error), which older callers never read. It fails when a function
goes or moves to another node, when a function or a record a function reaches
changes (abidiff's verdict, after the appended members are set aside), when
a function is added to a node of a release, or when an exported function
has no type information to check.

Usage: abi_check.py ABIDIFF BASELINE CURRENT NEWEST_NODE
       abi_check.py ABIDIFF --self-test BASELINE NEWEST_NODE
"""
import copy
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# The records whose first member is their size: members may be appended.
SIZED_RECORDS = ("od_options", "od_file_error")


def symbols(corpus):
    """{name: version} of the defined function and variable symbols."""
    return {s.get("name"): s.get("version") or "" for s in corpus.iter("elf-symbol") if s.get("is-defined") == "yes"}


def declared(corpus):
    return {d.get("elf-symbol-id", "").split("@")[0] for d in corpus.iter("function-decl") if d.get("elf-symbol-id")}


def members(record):
    return [(m.get("layout-offset-in-bits"), v.get("name"), v.get("type-id"))
            for m in record.findall("data-member") for v in m.findall("var-decl")]


def records(corpus, name):
    return [c for c in corpus.iter("class-decl") if c.get("name") == name and c.get("is-declaration-only") != "yes"]


def cut_sized_records(base, current, faults):
    """Cuts each sized record of current back to the baseline's members,
    after checking that those come first, unchanged."""
    for name in SIZED_RECORDS:
        old = records(base, name)
        if not old:
            continue
        old_members, old_size = members(old[0]), int(old[0].get("size-in-bits", "0"))
        for record in records(current, name):
            now = members(record)
            if now[:len(old_members)] != old_members or int(record.get("size-in-bits", "0")) < old_size:
                faults.append(f"{name} changed other than by appending members: {old_members} -> {now}")
                continue
            for extra in record.findall("data-member")[len(old_members):]:
                record.remove(extra)
            record.set("size-in-bits", str(old_size))


def abidiff(abidiff_tool, base_path, current):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "current.abi")
        ET.ElementTree(current).write(path)
        run = subprocess.run([abidiff_tool, base_path, path], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def check(abidiff_tool, base_path, base, current, newest):
    """The faults of current against base: an empty list when it only adds."""
    faults = []
    old, now = symbols(base), symbols(current)
    for name, version in sorted(old.items()):
        if name not in now:
            faults.append(f"{name}@{version} is gone")
        elif now[name] != version:
            faults.append(f"{name} moved from {version} to {now[name]}")
    for name in sorted(set(now) - set(old)):
        if now[name] != newest:
            faults.append(f"{name} was added to {now[name] or 'no node'}, not to the newest node {newest}")
    for name in sorted(set(now) - declared(current)):
        faults.append(f"{name} has no type information (define it in a library/*_api.cpp)")
    current = copy.deepcopy(current)
    cut_sized_records(base, current, faults)
    code, report = abidiff(abidiff_tool, base_path, current)
    if code & 3:
        faults.append(f"abidiff failed ({code}): {report.strip()}")
    elif code & 12:
        counts = re.findall(r"(\d+) (?:Removed|Changed)", report)
        if code & 8 or any(int(n) for n in counts):
            faults.append("abidiff: " + report.strip())
    return faults


def self_test(abidiff_tool, base_path, newest):
    """The check on changes made to the baseline itself: each break is told
    from each addition."""
    base = ET.parse(base_path)
    root = base.getroot()
    released = sorted({v for v in symbols(root).values() if v != newest})
    if not released or not records(root, "od_options"):
        return [f"the baseline has no released node beside {newest}, or no od_options"]
    a_symbol = next(s for s in root.iter("elf-symbol") if s.get("version") != newest)

    def edit(change):
        tree = copy.deepcopy(base)
        change(tree.getroot())
        return tree

    def drop_symbol(r):
        for parent in r.iter():
            for child in list(parent):
                if child.tag == "elf-symbol" and child.get("name") == a_symbol.get("name"):
                    parent.remove(child)

    def move_symbol(r):
        for s in r.iter("elf-symbol"):
            if s.get("name") == a_symbol.get("name"):
                s.set("version", newest)
        for d in r.iter("function-decl"):
            if d.get("elf-symbol-id", "").startswith(a_symbol.get("name") + "@"):
                d.set("elf-symbol-id", f"{a_symbol.get('name')}@@{newest}")

    def first_record(r):
        return records(r, "od_options")[0]

    def retype_member(r):
        for record in records(r, "od_options"):
            var = record.findall("data-member")[1].find("var-decl")
            var.set("type-id", record.findall("data-member")[0].find("var-decl").get("type-id"))

    def insert_member(r):
        for record in records(r, "od_options"):
            first = record.findall("data-member")[1]
            extra = copy.deepcopy(first)
            extra.find("var-decl").set("name", "inserted")
            record.insert(list(record).index(first), extra)
            for m in record.findall("data-member")[2:]:
                m.set("layout-offset-in-bits", str(int(m.get("layout-offset-in-bits")) + 64))
            record.set("size-in-bits", str(int(record.get("size-in-bits")) + 64))

    def append_member(r):
        for record in records(r, "od_options"):
            last = record.findall("data-member")[-1]
            extra = copy.deepcopy(last)
            extra.find("var-decl").set("name", "appended")
            extra.set("layout-offset-in-bits", record.get("size-in-bits"))
            record.append(extra)
            record.set("size-in-bits", str(int(record.get("size-in-bits")) + 64))

    def add_symbol(version):
        def change(r):
            holder = next(p for p in r.iter() if any(c.tag == "elf-symbol" for c in p))
            added = copy.deepcopy(a_symbol)
            added.set("name", "od_added_for_the_test")
            added.set("version", version)
            holder.append(added)
            decl = copy.deepcopy(next(d for d in r.iter("function-decl") if d.get("elf-symbol-id")))
            decl.set("name", "od_added_for_the_test")
            decl.set("mangled-name", "od_added_for_the_test")
            decl.set("elf-symbol-id", f"od_added_for_the_test@@{version}")
            next(r.iter("abi-instr")).append(decl)
        return change

    def drop_parameter(r):
        for d in r.iter("function-decl"):
            if d.get("elf-symbol-id", "").startswith("od_dither@"):
                d.remove(d.findall("parameter")[-1])

    cases = [  # (what, change, passes)
        ("nothing changed", lambda r: None, True),
        ("a function removed", drop_symbol, False),
        ("a function moved to the newest node", move_symbol, False),
        ("a member of od_options retyped", retype_member, False),
        ("a member inserted into od_options", insert_member, False),
        ("a member appended to od_options", append_member, True),
        ("a function added to the newest node", add_symbol(newest), True),
        ("a function added to a released node", add_symbol(released[0]), False),
        ("a parameter dropped from od_dither", drop_parameter, False),
    ]
    faults = []
    for what, change, passes in cases:
        found = check(abidiff_tool, base_path, root, edit(change).getroot(), newest)
        if bool(found) == passes:
            faults.append(f"self-test: {what}: {'refused' if found else 'passed'} {found}")
    return faults


def main(argv):
    if len(argv) == 5 and argv[2] == "--self-test":
        faults = self_test(argv[1], argv[3], argv[4])
    elif len(argv) == 5:
        faults = check(argv[1], argv[2], ET.parse(argv[2]).getroot(), ET.parse(argv[3]).getroot(), argv[4])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print("FAIL:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
