#!/usr/bin/env python3
"""The three references agree: morvath --help, the man page and the README.

  scripts/check-references.py MORVATH [SOURCE_DIR]

Every long option --help names is in the man page and in the README; where
--help gives it an argument word, the man page's entry and the README's table
give the same; every environment variable --help names is in both; and the
exit statuses of every mode (the door, --who, --attach, --web) are the same
in --help, the man page's EXIT STATUS and the README's "Exit status".
Prints each difference and exits 1 when there is one.
"""
import os
import re
import subprocess
import sys

ARG = r"(\[--[a-z-]+\]|\[[A-Z|]+\]|\[[A-Z]+:\][A-Z]+|[A-Z][A-Z]*(?:=[A-Z]+)?|[a-z0-9]+(?:\|[a-z0-9]+)+)"
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*)(?:[ ]+" + ARG + r")?(?![\w])")
MODES = ["the door", "--who", "--attach", "--web"]


def man_text(roff):
    """The man page as plain lines: fonts, escapes and the macros' quotes gone."""
    out = []
    for line in roff.splitlines():
        macro = re.match(r"\.(B|BI|BR|I|IR)\s+(.*)", line)
        if macro:
            line = macro.group(2).replace('"', "")
        elif line.startswith("."):
            out.append(line)
            continue
        line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-").replace("\\(em", "-")
        out.append(line)
    return out


def options_of(text):
    found = {}
    for m in OPTION.finditer(text):
        found.setdefault(m.group(1), set())
        if m.group(2):
            found[m.group(1)].add(m.group(2))
    return found


def statuses(text, modes_at):
    """Statuses by mode from a text where each mode's part starts at a marker."""
    by_mode = {mode: set() for mode in MODES}
    every = set()
    for mode, part in modes_at(text):
        numbers = {int(n) for n in re.findall(r"(?:^|[\s:,(])(\d{1,3})(?=[\s.,)]|$)", part)}
        (every if mode == "every" else by_mode[mode]).update(numbers)
    for mode in MODES:
        by_mode[mode] |= every
    return by_mode


def help_parts(text):
    text = text[text.index("Exit status:") + len("Exit status:"):]
    text = text[:text.index("See morvath(1)")]
    marks = [(m.start(), m.group(1)) for m in re.finditer(r"(--who:|--attach:|--web:|Every mode:)", text)]
    bounds = [(0, "the door")] + [(at, name.rstrip(":").replace("Every mode", "every")) for at, name in marks]
    for i, (at, name) in enumerate(bounds):
        end = bounds[i + 1][0] if i + 1 < len(bounds) else len(text)
        yield name, text[at + (len(name) + 1 if i else 0):end]


def man_parts(lines):
    start = lines.index(".SH EXIT STATUS") + 1
    end = next(i for i in range(start, len(lines)) if lines[i].startswith(".SH"))
    section = lines[start:end]
    door = [section[i + 1] for i, l in enumerate(section) if l == ".TP" and i + 1 < len(section)]
    yield "the door", " ".join(door)
    para = " ".join(l for l in section if not l.startswith(".") and l not in door)
    para = para[:para.find("Every failed start")] if "Every failed start" in para else para
    marks = [(m.start(), m.group(1)) for m in re.finditer(r"(--who|--attach|--web|Every mode)", para)]
    for i, (at, name) in enumerate(marks):
        end = marks[i + 1][0] if i + 1 < len(marks) else len(para)
        yield ("every" if name == "Every mode" else name), para[at + len(name):end]


def readme_parts(text):
    section = text[text.index("## Exit status"):]
    section = section[:section.index("\n## ", 5)]
    for row in re.finditer(r"^\| ([^|]+) \| (\d+) \|", section, re.M):
        mode = row.group(1).strip().strip("`")
        yield ("every" if mode == "every mode" else mode), " " + row.group(2) + " "


def main():
    binary = sys.argv[1]
    source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..")
    helptext = subprocess.run([binary, "--help"], capture_output=True, text=True, check=True).stdout
    man = man_text(open(os.path.join(source, "docs/morvath.1"), encoding="utf-8").read())
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    wrong = []

    helps = options_of(helptext)
    man_all = options_of("\n".join(man))
    # The README's own list: the section "The command line", its table and what follows it.
    command_line = readme[readme.index("## The command line"):]
    command_line = command_line[:command_line.index("\n## ", 5)]
    readme_all = options_of(command_line.replace("\\|", "|").replace("`", ""))
    # Each option's own entry: the man page's line after .TP, the README table's first column.
    man_entries = {}
    for i, line in enumerate(man):
        if line == ".TP" and i + 1 < len(man):
            for name, args in options_of(man[i + 1]).items():
                man_entries.setdefault(name, set()).update(args)
    readme_entries = {}
    for row in re.finditer(r"^\| (`[^|]*(?:\\\|[^|]*)*) \|", command_line, re.M):
        for name, args in options_of(row.group(1).replace("\\|", "|").replace("`", "")).items():
            readme_entries.setdefault(name, set()).update(args)

    for name, args in sorted(helps.items()):
        if name not in man_all:
            wrong.append(f"{name}: in --help, not in the man page")
        if name not in readme_all:
            wrong.append(f"{name}: in --help, not in the README's \"The command line\"")
        for arg in args:
            if name in man_entries and man_entries[name] and arg not in man_entries[name]:
                wrong.append(f"{name}: --help says {arg}, the man page's entry {sorted(man_entries[name])}")
            if name in readme_entries and readme_entries[name] and arg not in readme_entries[name]:
                wrong.append(f"{name}: --help says {arg}, the README's table {sorted(readme_entries[name])}")
    for name in sorted(set(man_entries) - set(helps)):
        wrong.append(f"{name}: an entry of the man page, not in --help")

    for variable in sorted(set(re.findall(r"MORVATH_[A-Z0-9_]+", helptext))):
        for where, text in (("the man page", "\n".join(man).replace("\\_", "_")), ("the README", readme)):
            if variable not in text and not (variable[-1].isdigit() or variable.endswith("_X")):
                wrong.append(f"{variable}: in --help, not in {where}")

    by = {"--help": statuses(helptext, help_parts), "the man page": statuses(man, man_parts),
          "the README": statuses(readme, readme_parts)}
    for mode in MODES:
        seen = {where: sorted(s[mode]) for where, s in by.items()}
        if len({tuple(v) for v in seen.values()}) != 1 or not seen["--help"]:
            wrong.append(f"exit statuses of {mode}: " + "; ".join(f"{w} {v}" for w, v in seen.items()))

    for line in wrong:
        print("check-references: " + line)
    if not wrong:
        print(f"check-references: {len(helps)} options and the statuses of {len(MODES)} modes agree")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
