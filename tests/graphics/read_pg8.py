#!/usr/bin/env python3
"""Walks a .pg8 plot file with struct alone and prints what it holds, one
item a line, so a test can compare it. Little-endian, no padding; strings
are an int16 length and bytes. Exits non-zero on anything out of shape."""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        n = struct.calcsize(fmt)
        if self.at + n > len(self.data):
            raise SystemExit("short file at byte %d" % self.at)
        v = struct.unpack_from(fmt, self.data, self.at)
        self.at += n
        return v[0] if len(v) == 1 else v

    def string(self):
        n = self.take("<h")
        if n < 0 or self.at + n > len(self.data):
            raise SystemExit("bad string length %d at byte %d" % (n, self.at))
        s = self.data[self.at:self.at + n].decode("latin-1")
        self.at += n
        return s


def read_list(r, want_id, out):
    first = r.take("<I")
    if first != 0x0001002A:
        raise SystemExit("list does not open with DLstartplot: %#x" % first)
    got = r.take("<i")
    if got != want_id:
        raise SystemExit("list id %d, expected %d" % (got, want_id))
    ops = 0
    last_move = (0.0, 0.0)
    while True:
        w = r.take("<I")
        op = w & 0xFFFF
        count = r.take("<I") if w >= 0xFFFF0000 else w >> 16
        if op > 52:
            raise SystemExit("op %d above 52" % op)
        words = [r.take("<I") for _ in range(count)]
        if op == 0:
            break
        ops += 1
        if op == 9 and count == 2:  # DLmove: x, y as floats
            last_move = struct.unpack("<ff", struct.pack("<II", *words))
        if op == 35:  # DLprint: NUL-terminated inside the last word
            raw = b"".join(struct.pack("<I", x) for x in words)
            text = raw.split(b"\0", 1)[0].decode("latin-1")
            out.append("text %d %.6f %.6f %s" % (want_id, last_move[0], last_move[1], text))
    out.append("list %d ops %d" % (want_id, ops))


def main():
    out = []
    try:
        walk(open(sys.argv[1], "rb").read(), out)
    except SystemExit as e:
        print("\n".join(out))
        print("error: %s" % e)
        sys.exit(1)
    print("\n".join(out))


def walk(data, out):
    r = Reader(data)
    out.append("ident %s" % r.string())
    run_header = r.string()
    hc, modes, timed, stages, extra = (r.take("<h") for _ in range(5))
    for _ in range(extra):
        r.take("<h")
    out.append("header %d %d %d %d %d" % (hc, modes, timed, stages, extra))
    out.append("runheader %s" % run_header)
    while r.at < len(data):
        nodes = r.take("<i")
        cells = r.take("<i")
        rms = r.take("<d")
        time = r.take("<d")
        step = r.take("<i")
        r.take("<i")  # elapsed milliseconds
        stage = r.take("<h")
        grid = r.take("<h")
        count = r.take("<h")
        extra = r.take("<h")
        for _ in range(extra):
            r.take("<h")
        out.append("group %d %d %d %d %d %d %d" % (nodes, cells, step, stage, grid, count, extra))
        for _ in range(count):
            pane, number, mode, seq = (r.take("<h") for _ in range(4))
            title = r.string()
            nkinds = r.take("<h")
            kinds = [r.take("<h") for _ in range(nkinds)]
            out.append("record %d %d %d %d %s|%s" %
                       (pane, number, mode, seq, title, " ".join(str(k) for k in kinds)))
            for k in range(4):
                read_list(r, 4 * pane + k, out)
        end = r.take("<h")
        out.append("groupend %d" % end)
    out.append("eof")


main()
