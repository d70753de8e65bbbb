#!/usr/bin/env python3
"""Runs the README's marked shell blocks as a sysop would, in a scratch root.

  scripts/check-readme-blocks.py BUILD_DIR [SOURCE_DIR]

A block marked <!-- readme-test: NAME --> is run with bash from the source's
directory, after these changes, which keep it off the machine's own paths:
  sudo                 dropped (the scratch root is the test's own)
  cmake --install      into the scratch root's /usr/local (--prefix)
  apt install X.deb    dpkg-deb -x X.deb into a root of its own (apt installs
                       only into the machine itself)
  /usr/local, /opt     under the scratch root
  BBSUSER              the user running the test
  build-release        a build tree in the scratch directory
  /tmp/demo, 2323      a directory and a free port of the test's own
  build/morvath        the build tree given (the tests' own build)
Each block is then checked for what it should have made. Prints a line per
block and exits 1 when one fails.
"""
import os
import pwd
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time


def blocks(readme):
    found = {}
    lines = readme.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"\s*<!-- readme-test: ([a-z-]+) -->", line)
        if not m:
            continue
        j = i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        indent = len(lines[j]) - len(lines[j].lstrip())
        body = []
        while j < len(lines) and (not lines[j].strip() or len(lines[j]) - len(lines[j].lstrip()) >= indent):
            body.append(lines[j][indent:])
            j += 1
        found[m.group(1)] = "\n".join(body).strip() + "\n"
    return found


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def tree(root):
    out = set()
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            out.add(os.path.relpath(os.path.join(base, name), root))
    return out


def main():
    build = os.path.abspath(sys.argv[1])
    source = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), ".."))
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    found = blocks(readme)
    scratch = tempfile.mkdtemp(prefix="morvath-readme-")
    root = os.path.join(scratch, "root")
    user = pwd.getpwuid(os.geteuid()).pw_name
    port = free_port()
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip() or "amd64"
    # A prefix as a Debian system has it before the install.
    for d in ("usr/local/bin", "usr/local/lib", "usr/local/share/man", "usr/local/include", "opt"):
        os.makedirs(os.path.join(root, d))
    before = tree(os.path.join(root, "usr/local"))
    failures = []

    def changed(text):
        text = re.sub(r"\bsudo ", "", text)
        text = re.sub(r"apt install (\./\S+\.deb)", r"dpkg-deb -x \1 " + root + "/package", text)
        text = text.replace("/usr/local", root + "/usr/local").replace("/opt/", root + "/opt/")
        text = text.replace("BBSUSER", user).replace("build-release", scratch + "/build-release")
        text = re.sub(r"(\./)?\bbuild-deb\b", scratch + "/build-deb", text)
        text = text.replace("_amd64.deb", "_" + arch + ".deb")
        text = text.replace("/tmp/demo", scratch + "/demo").replace("2323", str(port))
        text = text.replace("build/morvath", build + "/morvath")
        return text

    def run(name, background=False, extra_env=None):
        if name not in found:
            failures.append(f"{name}: no block marked so in the README")
            return None
        script = changed(found[name])
        # The install into the scratch root's /usr/local, its manifest naming the files there.
        script = re.sub(r"(cmake --install \S+)", r"\1 --prefix " + root + "/usr/local", script)
        if name == "uninstall":  # it removes what the manifest names: only ever the scratch root's
            manifest = open(scratch + "/build-release/install_manifest.txt").read().split()
            outside = [p for p in manifest if not p.startswith(root + "/")]
            if outside:
                failures.append(f"{name}: not run, the manifest names files outside the scratch root: {outside[:3]}")
                return None
        env = dict(os.environ, **(extra_env or {}))
        if background:
            return subprocess.Popen(["bash", "-ec", script], cwd=source, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        done = subprocess.run(["bash", "-ec", script], cwd=source, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            failures.append(f"{name}: status {done.returncode}\n{script}{done.stdout[-2000:]}{done.stderr[-2000:]}")
            return None
        print(f"check-readme-blocks: {name}: ran")
        return done

    def check(name, ok, what):
        if not ok:
            failures.append(f"{name}: {what}")

    done = run("install")
    if done:
        installed = root + "/usr/local/bin/morvath"
        # A sysop's build is quiet: a warning there is one every sysop reads.
        warned = [l for l in (done.stdout + done.stderr).splitlines() if "warning:" in l]
        check("install", not warned, "the build warns: " + "; ".join(warned[:3]))
        check("install", os.access(installed, os.X_OK), "no " + installed)
        version = subprocess.run([installed, "--version"], capture_output=True, text=True)
        check("install", version.returncode == 0 and "morvath" in version.stdout, "its --version: " + version.stdout)
        if run("door-directory"):
            door = root + "/opt/bbs/doors/morvath"
            for f in ("MORVATH.CNF", "MORVATH.ANS", "MORVATH.ASC", "MORVATH.TXT"):
                check("door-directory", os.path.isfile(os.path.join(door, f)), "no " + f)
        if run("log-and-records"):
            log = root + "/opt/bbs/logs/morvath.log"
            records = root + "/opt/bbs/morvath-records"
            check("log-and-records", os.path.isfile(log) and stat.S_IMODE(os.stat(log).st_mode) == 0o640, "the log")
            check("log-and-records", os.path.isdir(records) and stat.S_IMODE(os.stat(records).st_mode) == 0o700,
                  "the record directory")
        if run("uninstall"):
            left = tree(root + "/usr/local") - before
            check("uninstall", not left, "left behind: " + ", ".join(sorted(left)))
    if shutil.which("dpkg-shlibdeps") and run("package"):
        check("package", os.access(root + "/package/usr/bin/morvath", os.X_OK), "the package holds no usr/bin/morvath")
    elif not shutil.which("dpkg-shlibdeps"):
        print("check-readme-blocks: package: skipped, dpkg-dev (dpkg-shlibdeps) is not installed")

    # The try-out: the door listening, a caller through the README's socat line.
    door = run("try-out", background=True)
    if door:
        caller_line = next((l for l in found.get("try-out-caller", "").splitlines() if l.startswith("socat")), "")
        check("try-out-caller", caller_line, "no socat line")
        got = b""
        deadline = time.time() + 30
        conn = None
        while time.time() < deadline and conn is None:
            try:
                conn = socket.create_connection(("127.0.0.1", port), timeout=1)
            except OSError:
                time.sleep(0.05)
        if conn:
            conn.settimeout(0.5)
            answered = 0
            while time.time() < deadline:
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    chunk = None
                if chunk == b"":
                    break
                if chunk:
                    got += chunk
                if got.count(b"To Continue") > answered:  # each Any Key answered, as a caller would
                    answered = got.count(b"To Continue")
                    conn.sendall(b"x")
                if b"MORE" in got[-200:]:
                    conn.sendall(b"c")
            conn.close()
        try:
            door.wait(20)
        except subprocess.TimeoutExpired:
            door.kill()
        check("try-out", "╔".encode() in got, "the bulletin's frame not in UTF-8 for a plain telnet")
        check("try-out", b"Returning to" in got, "no goodbye: " + got[-300:].decode("utf-8", "replace"))
        check("try-out", door.returncode == 0, f"the door's status {door.returncode}")
        if not failures:
            print("check-readme-blocks: try-out: a caller through the listening door to its goodbye")
    shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("check-readme-blocks: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
