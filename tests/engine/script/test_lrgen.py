#!/usr/bin/env python3
"""Checks tools/lrgen.py: the counts it reports for the script grammar, that the
committed tables are what it generates now, and its conflict diagnostics.

Run from anywhere: python3 tests/engine/script/test_lrgen.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
LRGEN = os.path.join('tools', 'lrgen.py')
GRAMMAR = os.path.join('src', 'engine', 'script', 'pde.grammar')
TABLES = os.path.join('src', 'engine', 'script', 'PDEGrammarTables.cpp')


def run(*args):
    return subprocess.run([sys.executable, LRGEN, *args], cwd=ROOT, capture_output=True,
                          text=True)


class PDEGrammarReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = run(GRAMMAR, '--report')
        cls.lines = cls.result.stdout.splitlines()

    def test_succeeds(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_counts(self):
        expected = [
            'symbols 463 (terminals 237, nonterminals 226)',
            'productions 827',
            'distinct actions 485 (highest 485)',
            'LR(0) states 1590, single complete items 630, table states 960',
            'list entries 13929 (count field 13930)',
            'largest list 76',
            'lookahead sets 72',
            'reduce-reduce conflicts 0',
        ]
        for line in expected:
            self.assertIn(line, self.lines)

    def test_shift_places(self):
        places = {}
        for line in self.lines:
            if line.startswith('  production '):
                number = int(line.split()[1])
                places[number] = line.rsplit('): ', 1)[1]
        self.assertEqual(len(places), 33)
        self.assertEqual(places[22], '<identifier>, <comma>, <semicolon>, DELAY')
        self.assertEqual(places[333], 'ANTIPERIODIC, ENDREPEAT, PERIODIC, REPEAT, SURFACE')
        self.assertEqual(places[806], 'ELSE')
        # Every place with its tokens, as the grammar's list of shift
        # preferences names them (740 apart: see below).
        expected = {
            22: '<identifier> <comma> <semicolon> DELAY',
            29: 'TIME',
            42: 'SURFACE',
            48: '<string> <dollar> <string.ident> CURRENT_DIRECTORY',
            123: '<identifier>',
            202: '<)>',
            264: '<plus> <minus>',
            265: '<plus> <minus>',
            290: 'SURFACE',
            321: 'SURFACE',
            322: 'ENDREPEAT REPEAT',
            332: 'SURFACE',
            333: 'ANTIPERIODIC ENDREPEAT PERIODIC REPEAT SURFACE',
            349: 'EXPLICIT USE',
            402: '<equal>',
            479: '<comma> <semicolon>',
            480: '<comma> <semicolon>',
            503: 'ENDREPEAT REPEAT',
            508: 'EXPORT',
            509: 'EXPORT',
            510: 'EXPORT',
            511: 'EXPORT',
            512: 'EXPORT',
            513: 'EXPORT',
            514: 'EXPORT',
            524: '<)>',
            656: 'EXPORT',
            659: 'ENDREPEAT REPEAT',
            740: '<)>',
            806: 'ELSE',
            816: '<plus> <minus>',
            817: '<plus> <minus>',
            818: '<plus> <minus>',
        }
        found = {number: set(tokens.split(', ')) for number, tokens in places.items()}
        self.assertEqual(found, {n: set(tokens.split()) for n, tokens in expected.items()})
        # Exact lookaheads: <equal> never follows <primary> ::= <identifier> where
        # that item is complete beside a shift of <equal>.
        self.assertEqual(places[740], '<)>')
        self.assertIn('production 740: announced shift on <equal>', self.result.stderr)


class CommittedTables(unittest.TestCase):
    def test_up_to_date(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, 'tables.cpp')
            r = run(GRAMMAR, '--tables', 'pde_grammar_tables', '--header',
                    'script/PDEGrammarTables.h', '--out', out)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, encoding='utf-8') as f:
                fresh = f.read()
        with open(os.path.join(ROOT, TABLES), encoding='utf-8') as f:
            committed = f.read()
        self.assertTrue(fresh == committed, 'PDEGrammarTables.cpp is stale: regenerate it')


HEAD = """grammar T
terminals 4
symbol 0 <empty>
symbol 1 <eof>
symbol 2 a
symbol 3 b
symbol 4 c
symbol 5 <S>
symbol 6 <X>
symbol 7 <Y>
"""


class Diagnostics(unittest.TestCase):
    def generate(self, text):
        with tempfile.NamedTemporaryFile('w', suffix='.grammar', delete=False) as f:
            f.write(text)
            path = f.name
        try:
            return run(path, '--report')
        finally:
            os.unlink(path)

    def test_reduce_reduce_conflict_fails(self):
        r = self.generate(HEAD + 'prod 1 0 - <S> : <X> c\nprod 2 0 - <S> : <Y> c\n'
                                 'prod 3 0 - <X> : a\nprod 4 0 - <Y> : a\n'
                                 'prod 5 0 - <S> : a b\n')
        self.assertEqual(r.returncode, 1)
        self.assertIn('reduce-reduce conflict', r.stderr)

    def test_unannounced_shift_reduce_conflict_fails(self):
        grammar = (HEAD + 'prod 1 0 - <S> : <X> <eof>\nprod 2 0 - <X> : <X> a <X>\n'
                   'prod 3 0 - <X> : b\nprod 4 0 - <Y> : c\n')
        r = self.generate(grammar)
        self.assertEqual(r.returncode, 1)
        self.assertIn('production 2 has unannounced shift/reduce conflicts on a', r.stderr)
        r = self.generate(grammar + 'shift 2 a\n')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('  production 2 (<X> ::= <X> a <X>): a', r.stdout)

    def test_bad_files_are_reported(self):
        cases = [
            (HEAD + 'prod 1 0 - <S> : nothing\n', 'unknown symbol nothing'),
            (HEAD + 'prod 1 0 - <S> : a\nprod 3 0 - <X> : b\nprod 4 0 - <Y> : c\n',
             'production numbers are not'),
            (HEAD + 'prod 1 0 - a : b\n', 'is a terminal'),
            (HEAD + 'prod 1 0 - <S> : a\n', 'has no production'),
            (HEAD + 'prod 1 0 - <S> :\n', 'empty right side'),
            (HEAD + 'bogus line\n', 'cannot read'),
            (HEAD + 'prod 1 0 - <S> : a <S>\nprod 2 0 - <S> : a\nprod 3 0 - <X> : b\n'
             'prod 4 0 - <Y> : c\n', 'appears on a right side'),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                r = self.generate(text)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)


if __name__ == '__main__':
    unittest.main()
