#!/usr/bin/env python3
"""Writes zip archives built to hurt an extractor, byte by byte.

    hostile_zip.py KIND OUT [N]

KIND (N is an optional size, as each kind says):
  sound          a sound archive made by this writer: "a.txt", "b/c.txt"
  full-overlap   N (400) directory records all pointing at one local entry
                 of 1 MiB of zeros, deflated
  quoted-overlap N (50) entries, each one's stored data quoting the local
                 header of the next: every byte after the first header is
                 read again by every entry before it
  past-end       an entry whose data runs past the archive's end
  local-name     a local header whose name contradicts the directory's
  local-size     a local header whose sizes contradict the directory's
  local-method   a local header whose method contradicts the directory's
  long-deflate   an entry declaring 100 bytes whose deflate stream gives
                 N (1 MiB) bytes of zeros
  big            one entry declaring N MiB (64) of zeros, deflated and sound
  inflate-sound  one deflated entry "a.bin" of N bytes of numbered lines
                 (the inflate kinds need N), sound; the kinds below are it
                 damaged one way each, N still the size it declares:
  inflate-trailing  16 bytes of garbage after the end of the stream, counted
                 in the compressed size
  inflate-cut    the stream cut to its first half, the compressed size with it
  inflate-short  a stream that gives 1,000 bytes fewer than declared
  inflate-long   a stream that gives 1,000 bytes more than declared
  inflate-crc    a CRC that is not the data's
  inflate-flip   one byte in the middle of the stream inverted
  deep           N (10,000) files in one folder 128 levels deep
  deep-clash     the same, and a file where their folders need a folder
  depth-ok       a file 128 folders deep
  depth-over     a file 129 folders deep
  name-ok        a file whose name has 255 characters
  name-over      a file whose name has 256 characters
  path-over      a file whose path below the destination has 32,001
                 characters in folders of 250
  path-joined    a file whose name has N characters, "/" between its
                 components included: folders of 250 and a leaf of 1 to 250,
                 so that each of its 128 or fewer separators counts

Every entry is stored or deflated, without encryption: these archives are
refused for their layout before any password matters.
"""
import struct
import sys
import zlib

LOCAL = 0x04034B50
CENTRAL = 0x02014B50
END = 0x06054B50


def deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def numbered_lines(size):
    """`size` bytes of lines that tell their own number: they compress, and
    any byte out of place shows."""
    count = size // 16 + 1
    return b''.join(b'riga %010d\r\n' % i for i in range(count))[:size]


def local_header(name, method, crc, comp_size, size):
    return struct.pack('<IHHHHHIIIHH', LOCAL, 20, 0, method, 0, 0x21, crc, comp_size, size,
                       len(name), 0) + name


def central_record(name, method, crc, comp_size, size, offset):
    return struct.pack('<IHHHHHHIIIHHHHHII', CENTRAL, 20, 20, 0, method, 0, 0x21, crc, comp_size,
                       size, len(name), 0, 0, 0, 0, 0, offset) + name


def end_record(count, size, offset):
    return struct.pack('<IHHHHIIH', END, 0, 0, count, count, size, offset, 0)


class Writer:
    """Local entries first, then records that may say what they like."""

    def __init__(self):
        self.body = bytearray()
        self.records = []

    def entry(self, name, data, method=8, declared=None):
        """Appends a sound local entry; returns its record's fields."""
        name = name.encode()
        stored = deflate(data) if method == 8 else data
        crc = zlib.crc32(data)
        size = len(data) if declared is None else declared
        offset = len(self.body)
        self.body += local_header(name, method, crc, len(stored), size) + stored
        fields = dict(name=name, method=method, crc=crc, comp_size=len(stored), size=size,
                      offset=offset)
        self.records.append(fields)
        return fields

    def archive(self):
        directory = b''.join(
            central_record(r['name'], r['method'], r['crc'], r['comp_size'], r['size'],
                           r['offset']) for r in self.records)
        return (bytes(self.body) + directory +
                end_record(len(self.records), len(directory), len(self.body)))


def nested_name(depth, leaf, part='d'):
    return '/'.join([part] * depth + [leaf])


def build(kind, n):
    w = Writer()
    if kind == 'sound':
        w.entry('a.txt', b'a\n')
        w.entry('b/c.txt', b'c\n')
    elif kind == 'full-overlap':
        first = w.entry('bomb.bin', bytes(1 << 20))
        for i in range(1, n or 400):
            w.records.append(dict(first, name=first['name']))
    elif kind == 'quoted-overlap':
        # Headers H0 .. Hn-1, then a deflated kernel K. Entry i < n-1 is
        # stored, its data all of H(i+1) .. K; the last is K itself.
        count = n or 50
        plain = bytes(1 << 20)
        kernel = deflate(plain)
        names = [('q%04d' % i).encode() for i in range(count)]
        fields = [None] * count
        fields[-1] = (8, zlib.crc32(plain), len(kernel), len(plain))
        tail = kernel
        for i in reversed(range(count - 1)):
            tail = local_header(names[i + 1], *fields[i + 1]) + tail
            fields[i] = (0, zlib.crc32(tail), len(tail), len(tail))
        w.body = bytearray(local_header(names[0], *fields[0]) + tail)
        offset = 0
        for name, (method, crc, comp_size, size) in zip(names, fields):
            w.records.append(dict(name=name, method=method, crc=crc, comp_size=comp_size,
                                  size=size, offset=offset))
            offset += 30 + len(name)
    elif kind == 'past-end':
        # Header and record agree on 1 MiB; 1,000 bytes follow.
        w.entry('a.txt', b'a\n')
        offset = len(w.body)
        crc = zlib.crc32(b'b' * 1000)
        w.body += local_header(b'b.txt', 0, crc, 1 << 20, 1 << 20) + b'b' * 1000
        w.records.append(dict(name=b'b.txt', method=0, crc=crc, comp_size=1 << 20,
                              size=1 << 20, offset=offset))
    elif kind in ('local-name', 'local-size', 'local-method'):
        w.entry('a.txt', b'a\n')
        r = w.entry('b.txt', b'hello, world\n' * 10)
        if kind == 'local-name':
            r['name'] = b'c.txt'
        elif kind == 'local-size':
            r['size'] += 1
        else:
            # The directory says stored: the deflate stream would be copied
            # out as it is.
            r['method'] = 0
            r['size'] = r['comp_size']
    elif kind == 'long-deflate':
        w.entry('nuvraagglist.txt', b'a.bin\r\n')
        w.entry('a.bin', bytes(n or (1 << 20)), declared=100)
    elif kind.startswith('inflate-'):
        damage = kind[len('inflate-'):]
        if not n:
            raise SystemExit(kind + ' needs N')
        size = {'short': n - 1000, 'long': n + 1000}.get(damage, n)
        data = numbered_lines(size)
        w.entry('nuvraagglist.txt', b'a.bin\r\n')
        r = w.entry('a.bin', data, declared=n)
        stream = deflate(data)
        if damage == 'trailing':
            stream += b'\xa5' * 16
        elif damage == 'cut':
            stream = stream[:len(stream) // 2]
        elif damage == 'flip':
            stream = stream[:len(stream) // 2] + bytes([stream[len(stream) // 2] ^ 0xFF]) + \
                stream[len(stream) // 2 + 1:]
        elif damage == 'crc':
            r['crc'] ^= 1
        elif damage not in ('sound', 'short', 'long'):
            raise SystemExit('unknown kind: ' + kind)
        # The entry again, its local header agreeing with the record.
        w.body = w.body[:r['offset']]
        r['comp_size'] = len(stream)
        w.body += local_header(r['name'], 8, r['crc'], len(stream), n) + stream
    elif kind == 'big':
        w.entry('nuvraagglist.txt', b'big.bin\r\n')
        w.entry('big.bin', bytes((n or 64) << 20))
    elif kind in ('deep', 'deep-clash'):
        for i in range(n or 10000):
            w.entry(nested_name(128, 'f%05d.txt' % i, 'dddddddd'), b'x', method=0)
        if kind == 'deep-clash':
            # A file where all of them need their folder.
            w.entry('/'.join(['dddddddd'] * 64), b'in the way', method=0)
    elif kind == 'many':
        # Many small files in one folder: what an extraction costs a file.
        for i in range(n or 20000):
            w.entry('m%06d.txt' % i, b'voce %d\r\n' % i, method=0)
    elif kind == 'depth-ok':
        w.entry(nested_name(128, 'leaf.txt'), b'deep\n')
    elif kind == 'depth-over':
        w.entry(nested_name(129, 'leaf.txt'), b'deep\n')
    elif kind == 'name-ok':
        w.entry('n' * 251 + '.txt', b'long\n')
    elif kind == 'name-over':
        w.entry('n' * 252 + '.txt', b'long\n')
    elif kind == 'path-over':
        # 128 folders of 250 characters and a leaf: past 32,000 however
        # short the destination.
        w.entry('/'.join(['p' * 250] * 128 + ['x' * 10]), b'far\n')
    elif kind == 'path-joined':
        folders = (n - 1) // 251
        leaf = n - folders * 251
        if not 0 < leaf <= 250 or folders > 128:
            raise SystemExit('path-joined: no such name of %d characters' % n)
        w.entry('/'.join(['p' * 250] * folders + ['x' * leaf]), b'far\n')
    else:
        raise SystemExit('unknown kind: ' + kind)
    return w.archive()


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    n = int(sys.argv[3]) if len(sys.argv) == 4 and sys.argv[3] else 0
    with open(sys.argv[2], 'wb') as out:
        out.write(build(sys.argv[1], n))


if __name__ == '__main__':
    main()
