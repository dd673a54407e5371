#!/usr/bin/env python3
"""LALR(1) table generator for the table-driven parse engine (runtime/Parser.h).

Reads a grammar file (symbol codes, numbered productions with their semantic
action numbers, and the places where a shift is preferred to a reduction) and
writes the engine's tables as a C++ source: symbol names, productions, states,
the token and target lists and the lookahead sets of the default reductions.

Regenerate the script grammar's tables from the repository root with:

    python3 tools/lrgen.py src/engine/script/pde.grammar \
        --tables pde_grammar_tables --header script/PDEGrammarTables.h \
        --out src/engine/script/PDEGrammarTables.cpp

Add --report to print the counts and the shift-preference places to stdout.

Grammar file lines (blank lines and lines starting with '#' are ignored):

    grammar NAME
    terminals LAST            highest terminal code (1 is the end of input)
    symbol CODE NAME          every code from 0 to the highest, once
    prod NUMBER ACTION ACTION-NAME|- LHS : RHS...
    shift NUMBER TOKEN...     tokens that are shifted where production NUMBER
                              is complete (expected shift/reduce conflicts)

Tables produced:
  * The states are the LR(0) states of the grammar augmented by $accept ::= start,
    without an end marker, less every state that consists of one complete item:
    a transition into such a state becomes a shift-and-reduce entry naming its
    production (production 0, on the start symbol in state 1, is accept).
  * State 1 is the start state; the remaining states keep the order in which
    the LR(0) construction found them.
  * A state's list holds its shift-and-reduce entries first, then its shifts and
    gotos, each group by ascending symbol code.
  * A state with one complete item besides others reduces it by default on its
    exact LALR(1) lookahead set. Tokens that the state also shifts stay in the
    set: the list is searched first, so they shift. A complete item with an
    empty lookahead set (nothing can follow it) gets no default reduction.
  * A state with two complete items is a reduce-reduce conflict and an error,
    because the engine takes at most one default reduction per state.
  * A shift/reduce conflict is resolved as a shift; one that is not announced by
    a 'shift' line is an error, an announced one that does not occur is a note.

Python 3 standard library only.
"""

import argparse
import sys

NAME_SIZE = 41  # bytes of one symbol-name record, NUL padding included
SET_WORDS = 8   # 32-bit words of one lookahead set


class GrammarError(Exception):
    pass


class Grammar:
    """Symbols and productions as read from the grammar file."""

    def __init__(self):
        self.name = None
        self.last_terminal = None
        self.symbols = {}       # code -> name
        self.codes = {}         # name -> code
        self.prods = {}         # number -> (lhs, rhs tuple, action, action name)
        self.shifts = {}        # production number -> set of token codes
        self.shift_order = []   # production numbers in file order

    def read(self, path):
        pending = []
        with open(path, encoding='utf-8') as f:
            for lineno, raw in enumerate(f, 1):
                line = raw.strip()
                if not line or line.startswith('#'):
                    continue
                words = line.split()
                key = words[0]
                where = f'{path}:{lineno}'
                if key == 'grammar' and len(words) == 2:
                    self.name = words[1]
                elif key == 'terminals' and len(words) == 2:
                    self.last_terminal = int(words[1])
                elif key == 'symbol' and len(words) == 3:
                    code, name = int(words[1]), words[2]
                    if code in self.symbols or name in self.codes:
                        raise GrammarError(f'{where}: symbol {code} {name} given twice')
                    if len(name.encode()) >= NAME_SIZE:
                        raise GrammarError(f'{where}: symbol name {name} too long')
                    self.symbols[code] = name
                    self.codes[name] = code
                elif key == 'prod' and len(words) >= 6 and words[5] == ':':
                    pending.append((where, words))
                elif key == 'shift' and len(words) >= 3:
                    pending.append((where, words))
                else:
                    raise GrammarError(f'{where}: cannot read "{line}"')
        if self.name is None or self.last_terminal is None:
            raise GrammarError(f'{path}: grammar name or terminal count missing')
        if sorted(self.symbols) != list(range(len(self.symbols))):
            raise GrammarError(f'{path}: symbol codes are not 0..{len(self.symbols) - 1}')
        if self.last_terminal + 1 >= len(self.symbols):
            raise GrammarError(f'{path}: no nonterminals')
        if self.last_terminal >= SET_WORDS * 32:
            raise GrammarError(f'{path}: terminals do not fit a lookahead set')
        for where, words in pending:
            if words[0] == 'prod':
                self._read_prod(where, words)
            else:
                number = int(words[1])
                toks = {self._code(where, w) for w in words[2:]}
                self.shifts.setdefault(number, set()).update(toks)
                self.shift_order.append(number)
        if sorted(self.prods) != list(range(1, len(self.prods) + 1)):
            raise GrammarError(f'{path}: production numbers are not 1..{len(self.prods)}')
        for number, toks in self.shifts.items():
            if number not in self.prods:
                raise GrammarError(f'{path}: shift place names unknown production {number}')
            if any(not self.is_terminal(t) for t in toks):
                raise GrammarError(f'{path}: shift place of production {number} names a '
                                   'nonterminal')
        # Accept is the goto on the start symbol in state 1; that state must hold
        # nothing else, so the start symbol may not appear on a right side.
        if any(self.start in rhs for (_, rhs, _, _) in self.prods.values()):
            raise GrammarError(f'{path}: start symbol {self.symbols[self.start]} appears on a '
                               'right side')
        for code in range(self.last_terminal + 1, len(self.symbols)):
            if not any(p[0] == code for p in self.prods.values()):
                raise GrammarError(f'{path}: nonterminal {self.symbols[code]} has no production')

    def _code(self, where, name):
        if name not in self.codes:
            raise GrammarError(f'{where}: unknown symbol {name}')
        return self.codes[name]

    def _read_prod(self, where, words):
        number, action = int(words[1]), int(words[2])
        lhs = self._code(where, words[4])
        if lhs <= self.last_terminal:
            raise GrammarError(f'{where}: left side {words[4]} is a terminal')
        rhs = tuple(self._code(where, w) for w in words[6:])
        if not rhs:
            raise GrammarError(f'{where}: production {number} has an empty right side')
        if number in self.prods:
            raise GrammarError(f'{where}: production {number} given twice')
        self.prods[number] = (lhs, rhs, action, words[3])

    @property
    def start(self):
        return self.last_terminal + 1

    def is_terminal(self, code):
        return code <= self.last_terminal


class Automaton:
    """LR(0) states, LALR(1) lookaheads and the compressed engine tables."""

    def __init__(self, g):
        self.g = g
        # Production 0 is $accept ::= start, with no end marker after it.
        self.lhs = {0: None}
        self.rhs = {0: (g.start,)}
        for n, (lhs, rhs, _, _) in g.prods.items():
            self.lhs[n] = lhs
            self.rhs[n] = rhs
        self.by_lhs = {}
        for n in sorted(g.prods):
            self.by_lhs.setdefault(self.lhs[n], []).append(n)
        self._closure_prods = {}
        self._build_lr0()
        self._lalr()
        self._resolve()
        self._compress()

    # ---- LR(0) ------------------------------------------------------------

    def _nt_closure(self, nt):
        """Productions whose start items the closure of an item before nt adds."""
        if nt in self._closure_prods:
            return self._closure_prods[nt]
        seen = {nt}
        order = [nt]
        i = 0
        while i < len(order):
            for p in self.by_lhs[order[i]]:
                first = self.rhs[p][0]
                if not self.g.is_terminal(first) and first not in seen:
                    seen.add(first)
                    order.append(first)
            i += 1
        prods = [p for a in order for p in self.by_lhs[a]]
        self._closure_prods[nt] = prods
        return prods

    def _closure(self, kernel):
        items = list(kernel)
        seen = set(kernel)
        for p, d in kernel:
            if d < len(self.rhs[p]) and not self.g.is_terminal(self.rhs[p][d]):
                for q in self._nt_closure(self.rhs[p][d]):
                    if (q, 0) not in seen:
                        seen.add((q, 0))
                        items.append((q, 0))
        return items

    def _build_lr0(self):
        start = ((0, 0),)
        self.kernels = [start]
        index = {start: 0}
        self.trans = []  # per state: {symbol: state}
        i = 0
        while i < len(self.kernels):
            moves = {}
            for p, d in self._closure(self.kernels[i]):
                if d < len(self.rhs[p]):
                    moves.setdefault(self.rhs[p][d], []).append((p, d + 1))
            out = {}
            for sym in sorted(moves):
                kernel = tuple(sorted(moves[sym]))
                if kernel not in index:
                    index[kernel] = len(self.kernels)
                    self.kernels.append(kernel)
                out[sym] = index[kernel]
            self.trans.append(out)
            i += 1
        self.complete = []
        for k in self.kernels:
            self.complete.append([p for p, d in k if d == len(self.rhs[p])])
        self.single = [len(k) == 1 and len(c) == 1 for k, c in zip(self.kernels, self.complete)]

    # ---- LALR(1) lookaheads (DeRemer and Pennello; no production is empty) --

    def _lalr(self):
        g = self.g
        nt_trans = []
        nt_index = {}
        for s, out in enumerate(self.trans):
            for sym, t in out.items():
                if not g.is_terminal(sym):
                    nt_index[(s, sym)] = len(nt_trans)
                    nt_trans.append((s, sym))
        # Direct reads: terminals shifted from the goto target.
        follow = []
        for s, sym in nt_trans:
            bits = 0
            for t in self.trans[self.trans[s][sym]]:
                if g.is_terminal(t):
                    bits |= 1 << t
            follow.append(bits)
        includes = [[] for _ in nt_trans]
        self.lookback = {}  # (state, production) -> list of nonterminal transitions
        for x, (s, b) in enumerate(nt_trans):
            for p in self.by_lhs[b]:
                rhs = self.rhs[p]
                q = s
                for k, sym in enumerate(rhs):
                    if k == len(rhs) - 1 and not g.is_terminal(sym):
                        includes[nt_index[(q, sym)]].append(x)
                    q = self.trans[q][sym]
                self.lookback.setdefault((q, p), []).append(x)
        self.follow = self._digraph(includes, follow)
        self.nt_index = nt_index
        self.la = {}
        for s, prods in enumerate(self.complete):
            for p in prods:
                if p == 0:
                    continue
                bits = 0
                for x in self.lookback.get((s, p), []):
                    bits |= self.follow[x]
                self.la[(s, p)] = bits

    @staticmethod
    def _digraph(edges, init):
        """Union of init over everything reachable along edges (SCC-aware)."""
        n = len(init)
        result = list(init)
        depth = [0] * n
        infinity = n + 2
        stack = []
        for root in range(n):
            if depth[root]:
                continue
            stack.append(root)
            depth[root] = len(stack)
            work = [[root, 0, len(stack)]]  # node, next edge, its own depth
            while work:
                frame = work[-1]
                x, i = frame[0], frame[1]
                if i < len(edges[x]):
                    frame[1] = i + 1
                    y = edges[x][i]
                    if depth[y] == 0:
                        stack.append(y)
                        depth[y] = len(stack)
                        work.append([y, 0, len(stack)])
                    else:
                        depth[x] = min(depth[x], depth[y])
                        result[x] |= result[y]
                    continue
                work.pop()
                if depth[x] == frame[2]:
                    while True:
                        top = stack.pop()
                        depth[top] = infinity
                        result[top] = result[x]
                        if top == x:
                            break
                if work:
                    parent = work[-1][0]
                    depth[parent] = min(depth[parent], depth[x])
                    result[parent] |= result[x]
        return result

    # ---- conflicts ----------------------------------------------------------

    def _resolve(self):
        g = self.g
        self.shift_places = {}  # production -> set of tokens shifted instead
        self.rr_conflicts = []
        self.default = {}       # state -> (production, lookahead bits)
        for s, prods in enumerate(self.complete):
            if self.single[s] or not prods:
                continue
            if len(prods) > 1:
                self.rr_conflicts.append((s, prods))
                continue
            p = prods[0]
            la = self.la[(s, p)]
            shifted = 0
            for t in self.trans[s]:
                if g.is_terminal(t):
                    shifted |= 1 << t
            clash = la & shifted
            if clash:
                self.shift_places.setdefault(p, set()).update(_members(clash))
            self.default[s] = (p, la)

    # ---- engine tables ------------------------------------------------------

    def _compress(self):
        g = self.g
        kept = [s for s in range(len(self.kernels)) if not self.single[s]]
        # Table states are numbered from 1; LR(0) state 0 (the start) becomes 1.
        number = {s: i + 1 for i, s in enumerate(kept)}
        self.table_states = []
        self.tokens = []
        self.targets = []
        self.sets = []
        set_index = {}
        for s in kept:
            reduces = []
            shifts = []
            for sym, t in sorted(self.trans[s].items()):
                if self.single[t]:
                    reduces.append((sym, self.complete[t][0]))
                else:
                    shifts.append((sym, number[t]))
            first = len(self.tokens)
            for sym, target in reduces + shifts:
                self.tokens.append(sym)
                self.targets.append(target)
            dset = dprod = 0
            if s in self.default:
                dprod, bits = self.default[s]
                if bits:
                    if bits not in set_index:
                        self.sets.append(bits)
                        set_index[bits] = len(self.sets)
                    dset = set_index[bits]
                else:
                    dprod = 0
            self.table_states.append((len(reduces) + len(shifts), len(reduces), dset, dprod, first))
        if len(self.table_states) >= 1 << 16 or len(self.tokens) >= 1 << 16:
            raise GrammarError('tables exceed the 16-bit fields of the engine')

    # ---- report -------------------------------------------------------------

    def check_shift_places(self, out):
        """Compares the conflicts found with the announced ones; False on an error."""
        g = self.g
        ok = True
        for p in sorted(self.shift_places):
            found = self.shift_places[p]
            expected = g.shifts.get(p, set())
            extra = found - expected
            if extra:
                ok = False
                out.write(f'error: production {p} has unannounced shift/reduce conflicts on '
                          f'{_names(g, extra)}\n')
        for p in sorted(g.shifts):
            missing = g.shifts[p] - self.shift_places.get(p, set())
            if missing:
                out.write(f'note: production {p}: announced shift on {_names(g, missing)} '
                          f'is no conflict under LALR(1) lookaheads\n')
        for s, prods in self.rr_conflicts:
            ok = False
            out.write(f'error: reduce-reduce conflict in LR(0) state {s}: productions '
                      f'{", ".join(map(str, prods))}\n')
        return ok

    def report(self, out):
        g = self.g
        actions = {a for (_, _, a, _) in g.prods.values() if a}
        lr0 = len(self.kernels)
        single = sum(self.single)
        out.write(f'grammar {g.name}\n')
        out.write(f'symbols {len(g.symbols)} (terminals {g.last_terminal + 1}, '
                  f'nonterminals {len(g.symbols) - g.last_terminal - 1})\n')
        out.write(f'productions {len(g.prods)}\n')
        out.write(f'distinct actions {len(actions)} (highest {max(actions, default=0)})\n')
        out.write(f'LR(0) states {lr0}, single complete items {single}, '
                  f'table states {lr0 - single}\n')
        out.write(f'list entries {len(self.tokens)} (count field {len(self.tokens) + 1})\n')
        out.write(f'largest list {max(e[0] for e in self.table_states)}\n')
        out.write(f'lookahead sets {len(self.sets)}\n')
        out.write(f'reduce-reduce conflicts {len(self.rr_conflicts)}\n')
        out.write('shift-preference places:\n')
        for p in sorted(self.shift_places):
            lhs, rhs, _, _ = g.prods[p]
            out.write(f'  production {p} ({g.symbols[lhs]} ::= '
                      f'{" ".join(g.symbols[c] for c in rhs)}): '
                      f'{_names(g, self.shift_places[p])}\n')


def _members(bits):
    k = 0
    out = []
    while bits:
        if bits & 1:
            out.append(k)
        bits >>= 1
        k += 1
    return out


def _names(g, codes):
    return ', '.join(g.symbols[c] for c in sorted(codes))


def _c_string(name):
    out = []
    for ch in name:
        if ch in '\\"':
            out.append('\\' + ch)
        elif 32 <= ord(ch) < 127:
            out.append(ch)
        else:
            raise GrammarError(f'symbol name {name!r} is not printable ASCII')
    return '"' + ''.join(out) + '"'


def _rows(values, per_line, indent='    '):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ', '.join(values[i:i + per_line]) + ',')
    return '\n'.join(lines)


def write_cpp(a, tables, header, grammar_path, out):
    g = a.g
    nsym = len(g.symbols)
    actions = {act for (_, _, act, _) in g.prods.values() if act}
    entry_count = len(a.tokens) + 1  # the lists end in one zero entry
    w = out.write
    w(f'// Generated by tools/lrgen.py from {grammar_path}. Do not edit; regenerate.\n')
    w('// clang-format off\n')
    w(f'#include "{header}"\n\n')
    w('namespace {\n\n')
    w(f'const char symbol_names[{nsym}][{NAME_SIZE}] = {{\n')
    w(_rows([_c_string(g.symbols[k]) for k in range(nsym)], 6))
    w('\n};\n\n')
    w('// action, length, lhs; record 0 is unused (productions are numbered from 1).\n')
    w(f'const ParserProduction productions[{len(g.prods) + 1}] = {{\n    {{0, 0, 0}},\n')
    w(_rows([f'{{{g.prods[n][2]}, {len(g.prods[n][1])}, {g.prods[n][0]}}}'
             for n in range(1, len(g.prods) + 1)], 6))
    w('\n};\n\n')
    w('// entry_count, reduce_count, default_set, default_production, first; record 0\n')
    w('// is unused (states are numbered from 1, state 1 is the start).\n')
    w(f'const ParserState states[{len(a.table_states) + 1}] = {{\n    {{0, 0, 0, 0, 0}},\n')
    w(_rows(['{%d, %d, %d, %d, %d}' % st for st in a.table_states], 4))
    w('\n};\n\n')
    w(f'const uint16_t tokens[{entry_count}] = {{\n')
    w(_rows([str(v) for v in a.tokens + [0]], 16))
    w('\n};\n\n')
    w(f'const uint16_t targets[{entry_count}] = {{\n')
    w(_rows([str(v) for v in a.targets + [0]], 16))
    w('\n};\n\n')
    w('// Set 0 is unused (sets are numbered from 1). Bit k: word k / 32, mask\n')
    w('// 0x80000000 >> (k % 32).\n')
    w(f'const uint32_t lookahead_sets[{len(a.sets) + 1}][{SET_WORDS}] = {{\n')
    rows = ['    {' + ', '.join(['0x00000000'] * SET_WORDS) + '},']
    for bits in a.sets:
        words = [0] * SET_WORDS
        for k in _members(bits):
            words[k // 32] |= 0x80000000 >> (k % 32)
        rows.append('    {' + ', '.join(f'0x{v:08X}' for v in words) + '},')
    w('\n'.join(rows))
    w('\n};\n\n')
    w('}  // namespace\n\n')
    w(f'const ParserTables {tables} = {{\n')
    w(f'    "{g.name}",\n')
    w(f'    {len(a.table_states)},  // states\n')
    w(f'    {len(g.prods)},  // productions\n')
    w(f'    {len(a.table_states) + len(g.prods)},  // states plus productions\n')
    w(f'    {nsym - g.last_terminal - 1},  // nonterminals\n')
    w(f'    {entry_count},  // list entries plus one\n')
    w(f'    {len(a.sets)},  // lookahead sets\n')
    w(f'    {SET_WORDS},  // words per lookahead set\n')
    w(f'    {max(actions, default=0)},  // highest action\n')
    w(f'    {g.last_terminal},  // highest terminal\n')
    w(f'    {nsym - 1},  // highest symbol\n')
    w('    symbol_names,\n    productions,\n    states,\n    tokens,\n    targets,\n'
      '    lookahead_sets,\n};\n')


def main(argv):
    ap = argparse.ArgumentParser(description='LALR(1) tables for runtime/Parser.h')
    ap.add_argument('grammar')
    ap.add_argument('--tables', help='name of the generated ParserTables object')
    ap.add_argument('--header', help='include that declares the object')
    ap.add_argument('--out', help='C++ source to write')
    ap.add_argument('--report', action='store_true', help='print counts and shift places')
    args = ap.parse_args(argv)
    try:
        g = Grammar()
        g.read(args.grammar)
        a = Automaton(g)
    except GrammarError as e:
        sys.stderr.write(f'lrgen: {e}\n')
        return 2
    if args.report:
        a.report(sys.stdout)
    if not a.check_shift_places(sys.stderr):
        return 1
    if args.out:
        if not (args.tables and args.header):
            sys.stderr.write('lrgen: --out needs --tables and --header\n')
            return 2
        with open(args.out, 'w', encoding='utf-8', newline='\n') as f:
            write_cpp(a, args.tables, args.header, args.grammar, f)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
