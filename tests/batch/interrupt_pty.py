#!/usr/bin/env python3
"""The batch program's interrupt key, driven through a pseudo-terminal.

A key q followed by x, x and n asks "Terminate <name> (Y/N)?" three times and
the run goes on; Q then y ends the run with "User Interrupt" in its log and
status 0. In a BATCH child, Q, Y and then N to "Terminate Batch run (Y/N)?"
ends only that child; Y there ends the list too. With standard input at its
end nothing waits.

Usage: interrupt_pty.py <path of Vantrel8n>
"""

import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

# A run long enough to be interrupted: the forcing keeps the time step small.
LONG = """TITLE 'long run'
COORDINATES
  CARTESIAN1
VARIABLES
  u
INITIAL VALUES
  u = sin(pi*x)
EQUATIONS
  u: dt(u) = dxx(u) + sin(300*t)
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0
    LINE TO (1) POINT VALUE(u) = 0
TIME 0 TO 1000
END
"""

SHORT = """TITLE 'short run'
COORDINATES
  CARTESIAN1
VARIABLES
  u
EQUATIONS
  u: dxx(u) + 1 = 0
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0
    LINE TO (1) POINT VALUE(u) = 0
END
"""

LIST = """BATCH 'long' 'short'
END
"""

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


class Session:
    """The program on a pseudo-terminal in `folder` (also HOME)."""

    def __init__(self, program, folder, script):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.environ["HOME"] = folder
            os.execv(program, [program, script])
        self.out = b""

    def read_for(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    return False
                if not data:
                    return False
                self.out += data
        return True

    def wait_for(self, predicate, seconds=60):
        end = time.time() + seconds
        while not predicate(self.out):
            if time.time() > end:
                return False
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    return predicate(self.out)
                if not data:
                    return predicate(self.out)
                self.out += data
        return True

    def send(self, text):
        os.write(self.fd, text)

    def finish(self, seconds=120):
        """Reads to the end; the exit status, or None after the time limit."""
        self.wait_for(lambda _: False, seconds=0)
        end = time.time() + seconds
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.read_for(0.2)
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            self.read_for(0.2)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        return None


def questions(out, name):
    return out.count(("Terminate %s (Y/N)?" % name).encode())


def dots(out):
    return out.count(b".")


def single_job(program, folder):
    with open(os.path.join(folder, "long.pde"), "w") as f:
        f.write(LONG)
    s = Session(program, folder, "long")
    expect(s.wait_for(lambda o: dots(o) >= 3), "the long run shows progress")
    s.send(b"q")
    expect(s.wait_for(lambda o: questions(o, "long") >= 1), "q asks to terminate")
    s.send(b"xxn\n")
    expect(s.wait_for(lambda o: questions(o, "long") >= 3), "x and x ask again")
    asked = len(s.out)
    expect(s.wait_for(lambda o: dots(o[asked:]) >= 2), "after n the run goes on")
    expect(questions(s.out, "long") == 3, "three questions, not %d" % questions(s.out, "long"))
    s.send(b"Q")
    expect(s.wait_for(lambda o: questions(o, "long") >= 4), "Q asks to terminate")
    s.send(b"y\n")
    status = s.finish()
    expect(status == 0, "a user stop ends with status 0, not %s" % status)
    log = open(os.path.join(folder, "long_output", "long_log.txt"), errors="replace").read()
    expect("User Interrupt" in log, "the run log records the user interrupt")


def batch_child(program, folder, stop_list):
    for name, text in (("long", LONG), ("short", SHORT), ("list", LIST)):
        with open(os.path.join(folder, name + ".pde"), "w") as f:
            f.write(text)
    s = Session(program, folder, "list")
    expect(s.wait_for(lambda o: dots(o) >= 3), "the BATCH child shows progress")
    s.send(b"Q")
    expect(s.wait_for(lambda o: questions(o, "long") >= 1), "Q in a child asks to terminate")
    s.send(b"y\n")
    expect(s.wait_for(lambda o: questions(o, "Batch run") >= 1), "then asks about the list")
    s.send(b"y\n" if stop_list else b"n\n")
    status = s.finish()
    started_short = b"short.pde" in s.out.split(b"Terminate Batch run")[-1]
    if stop_list:
        expect(not started_short, "Y stops the list: the next entry does not start")
    else:
        expect(started_short, "N closes only the child: the next entry starts")
    expect(status == 0, "a user stop of a BATCH run ends with status 0, not %s" % status)


def input_at_end(program, folder):
    with open(os.path.join(folder, "short.pde"), "w") as f:
        f.write(SHORT)
    env = dict(os.environ, HOME=folder)
    try:
        run = subprocess.run([program, "short"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        expect(run.returncode == 0, "a run with its input at the end ends with status 0")
    except subprocess.TimeoutExpired:
        expect(False, "a run with its input at the end does not wait")


def main():
    program = os.path.abspath(sys.argv[1])
    cases = [("single job", lambda f: single_job(program, f)),
             ("BATCH child, list goes on", lambda f: batch_child(program, f, False)),
             ("BATCH child, list stops", lambda f: batch_child(program, f, True)),
             ("input at its end", lambda f: input_at_end(program, f))]
    for title, case in cases:
        print("== " + title)
        folder = tempfile.mkdtemp(prefix="vantrel_pty_")
        try:
            case(folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
