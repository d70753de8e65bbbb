#!/usr/bin/env python3
"""The PC's and the door's code reaches nothing of the host's, by what it links:
every symbol their libraries leave undefined is defined by one of them or is on
the allowlist (cmake/door-symbols.txt: the C and C++ runtime they may use, one
demangled name a line, or a prefix ending in '*').

  check-door-symbols.py NM ALLOWLIST LIBRARY...            the libraries themselves
  check-door-symbols.py NM ALLOWLIST LIBRARY... -- OBJECT  one more object among them

Prints each symbol that is neither, and exits 1 when there is one."""
import subprocess
import sys


def symbols(nm, paths):
    """(defined, undefined) mangled names of the objects in paths."""
    if not paths:
        return set(), set()
    out = subprocess.run([nm, "-P", "-A", *paths], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        # "archive[member]: name type [value size]"
        if len(parts) < 3:
            continue
        name, kind = parts[1], parts[2]
        if kind in ("U", "w", "v"):
            undefined.add(name)
            member = parts[0].rstrip(":")
            if "[" in member:
                member = member[member.index("[") + 1:member.rindex("]")]
            USERS.setdefault(name, set()).add(member.replace(".cpp.o", ".cpp").replace(".o", ""))
        else:
            defined.add(name)
    return defined, undefined


USERS = {}  # an undefined symbol's mangled name -> the objects that ask for it


def demangled(names):
    names = sorted(names)
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out))


def allowed(name, exact, prefixes):
    return name in exact or any(name.startswith(p) for p in prefixes)


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    nm, allowlist = argv[1], argv[2]
    rest = argv[3:]
    extra = []
    if "--" in rest:
        cut = rest.index("--")
        rest, extra = rest[:cut], rest[cut + 1:]
    exact, prefixes = set(), []
    for line in open(allowlist, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.endswith("*"):
            prefixes.append(line[:-1])
        else:
            exact.add(line)
    defined, undefined = symbols(nm, rest)
    if extra:
        more_defined, undefined = symbols(nm, extra)
        defined |= more_defined
    names = demangled(undefined - defined)
    bad = sorted((d, m) for m, d in names.items() if not allowed(d, exact, prefixes))
    for name, mangled in bad:
        users = ", ".join(sorted(USERS.get(mangled, ())))
        print("door code reaches outside the PC and the door: " + name + (" (in " + users + ")" if users else ""))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
