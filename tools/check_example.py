#!/usr/bin/env python3
"""Runs example scripts with the batch program and checks their answers.

Each script says what it should report in its opening comment:

    Answer: <label> = <exact value> (tolerance <t>)

The script and the files beside it that share its base name are copied
into a fresh folder that is also HOME, run there with
`Vantrel8n -S`, and the line " <label>= <value>" (or the eigenvalue page's
" Mode   1: <label>=<value>") is read from the print files in
"<name>_output/". Prints one line per script with the reported and the
expected value; the exit status is 1 when any script fails.
"""

import argparse
import ast
import math
import operator
import os
import re
import shutil
import subprocess
import sys
import tempfile

ANSWER = re.compile(r"Answer:\s*(\w+)\s*=\s*(.+?)\s*\(tolerance\s+([^)\s]+)\s*\)")

OPERATORS = {
    ast.Add: operator.add,
    ast.Sub: operator.sub,
    ast.Mult: operator.mul,
    ast.Div: operator.truediv,
    ast.Pow: operator.pow,
    ast.USub: operator.neg,
    ast.UAdd: operator.pos,
}
NAMES = {"pi": math.pi, "e": math.e}
FUNCTIONS = {"exp": math.exp, "sqrt": math.sqrt, "sin": math.sin, "cos": math.cos}


def exact_value(text):
    """The value of an answer's closed form: numbers, + - * / ^, pi, e and
    a few functions; nothing else is evaluated."""
    def value(node):
        if isinstance(node, ast.Expression):
            return value(node.body)
        if isinstance(node, ast.Constant) and isinstance(node.value, (int, float)):
            return float(node.value)
        if isinstance(node, ast.BinOp) and type(node.op) in OPERATORS:
            return OPERATORS[type(node.op)](value(node.left), value(node.right))
        if isinstance(node, ast.UnaryOp) and type(node.op) in OPERATORS:
            return OPERATORS[type(node.op)](value(node.operand))
        if isinstance(node, ast.Name) and node.id in NAMES:
            return NAMES[node.id]
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Name)
                and node.func.id in FUNCTIONS and len(node.args) == 1 and not node.keywords):
            return FUNCTIONS[node.func.id](value(node.args[0]))
        raise ValueError("cannot evaluate %r" % text)
    # "≈ 0.37" and the like after the closed form are a reader's aid only.
    text = re.split(r"\s*(?:≈|~=|~)\s*", text)[0]
    return value(ast.parse(text.replace("^", "**"), mode="eval"))


def expected_answer(script):
    with open(script, encoding="utf-8") as f:
        match = ANSWER.search(f.read())
    if not match:
        raise ValueError("%s: no 'Answer: <label> = <value> (tolerance <t>)' line" % script)
    return match.group(1), exact_value(match.group(2)), float(match.group(3))


def reported_value(output_folder, label):
    pattern = re.compile(r"^\s*(?:Mode\s+\d+:\s*)?" + re.escape(label) +
                         r"\s*=\s*([-+0-9.eEdD]+)")
    if not os.path.isdir(output_folder):
        return None
    for name in sorted(os.listdir(output_folder)):
        if not re.search(r"\.p\d\d$", name):
            continue
        with open(os.path.join(output_folder, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                match = pattern.match(line)
                if match:
                    return float(match.group(1).replace("d", "e").replace("D", "e"))
    return None


def check(program, script, keep):
    name = os.path.splitext(os.path.basename(script))[0]
    label, exact, tolerance = expected_answer(script)
    folder = tempfile.mkdtemp(prefix="vantrel_example_")
    good = False
    try:
        shutil.copy(script, os.path.join(folder, name + ".pde"))
        # Files the script reads (an OBJ surface, a table) share its base name.
        source = os.path.dirname(script)
        for other in sorted(os.listdir(source)):
            stem, ext = os.path.splitext(other)
            if stem == name and ext != ".pde" and os.path.isfile(os.path.join(source, other)):
                shutil.copy(os.path.join(source, other), os.path.join(folder, other))
        env = dict(os.environ, HOME=folder)
        run = subprocess.run([program, "-S", name], cwd=folder, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=600)
        value = reported_value(os.path.join(folder, name + "_output"), label)
        good = (run.returncode == 0 and value is not None
                and abs(value - exact) <= tolerance)
        shown = "missing" if value is None else "%.10g" % value
        print("%-10s %s = %-16s expected %.10g (tolerance %g)  %s" %
              (name, label, shown, exact, tolerance, "ok" if good else "FAILED"))
        if not good:
            if run.returncode != 0:
                print("  exit status %d" % run.returncode)
            tail = run.stdout.decode("utf-8", "replace").splitlines()[-20:]
            for line in tail:
                print("  | " + line)
            if keep:
                print("  kept in " + folder)
        return good
    finally:
        if good or not keep:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="path of Vantrel8n")
    parser.add_argument("--keep", action="store_true", help="keep the folders of failed runs")
    parser.add_argument("scripts", nargs="+")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    results = [check(program, os.path.abspath(s), args.keep) for s in args.scripts]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
