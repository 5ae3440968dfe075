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
  big-bare       "big.bin" alone, N MiB (64) of zeros: no update list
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
  count-lie      four entries, the end record counting two (the directory's
                 size still that of four)
  count-lie-sized  the same, the end record's size that of two records
  zip64-count-lie  four entries, a Zip64 end record that counts four and an
                 end record that counts two
  entry-disk     an entry whose record says it starts on disk 7
  zip64-disk     an entry whose record defers its disk to its Zip64 field,
                 which says 5
  descriptor-sound  entries whose sizes and CRC follow their data, with and
                 without the descriptor's signature, agreeing with the
                 directory
  descriptor-crc   a data descriptor whose CRC is not the directory's
  descriptor-size  a data descriptor whose sizes are not the directory's
  utf8-overlong  a name marked UTF-8 with the overlong "/" (C0 AF)
  utf8-surrogate a name marked UTF-8 with a surrogate (ED A0 80)
  cp437-overlong the bytes of utf8-overlong, not marked: code page 437
  size-wrap      an entry declaring 2^64 - 1 bytes in its Zip64 fields, whose
                 stream gives N MiB (1), and one declaring 100: the sum wraps
  size-huge      an entry declaring 2^48 bytes, more than a file may hold
  name-chars     a file named "p|i*p?e<>.txt"
  name-lf        a file whose name holds a line feed
  name-com       a file named "COM\u00b9.txt" (superscript one)
  name-short     "Program Files/x.txt" and "PROGRA~1/x.txt"
  name-forge     a file whose name holds line ends and a forged log line

Every entry is stored or deflated, without encryption: these archives are
refused for their layout before any password matters.
"""
import struct
import sys
import zlib

LOCAL = 0x04034B50
CENTRAL = 0x02014B50
END = 0x06054B50
ZIP64_END = 0x06064B50
ZIP64_LOCATOR = 0x07064B50
DESCRIPTOR = 0x08074B50
UTF8 = 0x0800
DEFERRED = 0x0008


def deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def numbered_lines(size):
    """`size` bytes of lines that tell their own number: they compress, and
    any byte out of place shows."""
    count = size // 16 + 1
    return b''.join(b'riga %010d\r\n' % i for i in range(count))[:size]


def local_header(name, method, crc, comp_size, size, flags=0, extra=b''):
    return struct.pack('<IHHHHHIIIHH', LOCAL, 20, flags, method, 0, 0x21, crc, comp_size, size,
                       len(name), len(extra)) + name + extra


def central_record(name, method, crc, comp_size, size, offset, flags=0, disk=0, extra=b''):
    return struct.pack('<IHHHHHHIIIHHHHHII', CENTRAL, 20, 20, flags, method, 0, 0x21, crc,
                       comp_size, size, len(name), len(extra), 0, disk, 0, 0, offset) + name + extra


def zip64_field(*values, disk=None):
    """The Zip64 extended information field: the 8-byte values, then a disk
    number of 4 bytes when given."""
    data = b''.join(struct.pack('<Q', v) for v in values)
    if disk is not None:
        data += struct.pack('<I', disk)
    return struct.pack('<HH', 1, len(data)) + data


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

    def archive(self, count=None, size=None, zip64_count=None):
        """The directory and its end record, which counts `count` entries and
        gives `size` as the directory's (the true ones by default); with
        `zip64_count`, a Zip64 end record and its locator before it."""
        directory = b''.join(
            central_record(r['name'], r['method'], r['crc'], r['comp_size'], r['size'],
                           r['offset'], r.get('flags', 0), r.get('disk', 0),
                           r.get('extra', b'')) for r in self.records)
        count = len(self.records) if count is None else count
        size = len(directory) if size is None else size
        zip64 = b''
        if zip64_count is not None:
            at = len(self.body) + len(directory)
            zip64 = (struct.pack('<IQHHIIQQQQ', ZIP64_END, 44, 45, 45, 0, 0, zip64_count,
                                 zip64_count, len(directory), len(self.body)) +
                     struct.pack('<IIQI', ZIP64_LOCATOR, 0, at, 1))
        return bytes(self.body) + directory + zip64 + end_record(count, size, len(self.body))

    def deferred(self, name, data, signature=True, crc=None, comp_size=None, size=None):
        """Appends a stored entry whose CRC and sizes follow its data (the
        local header holds zeros); the descriptor tells `crc`, `comp_size`
        and `size`, the data's own by default."""
        name = name.encode()
        offset = len(self.body)
        true_crc = zlib.crc32(data)
        self.body += local_header(name, 0, 0, 0, 0, flags=DEFERRED) + data
        told = (true_crc if crc is None else crc, len(data) if comp_size is None else comp_size,
                len(data) if size is None else size)
        self.body += (struct.pack('<I', DESCRIPTOR) if signature else b'') + \
            struct.pack('<III', *told)
        self.records.append(dict(name=name, method=0, crc=true_crc, comp_size=len(data),
                                 size=len(data), offset=offset, flags=DEFERRED))

    def raw_name(self, name, data, flags=0):
        """Appends a stored entry whose name is the bytes `name`."""
        offset = len(self.body)
        crc = zlib.crc32(data)
        self.body += local_header(name, 0, crc, len(data), len(data), flags=flags) + data
        self.records.append(dict(name=name, method=0, crc=crc, comp_size=len(data),
                                 size=len(data), offset=offset, flags=flags))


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
    elif kind == 'big-bare':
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
    elif kind in ('count-lie', 'count-lie-sized', 'zip64-count-lie'):
        for name in ('nuvraagglist.txt', 'a.txt', 'b.txt', 'c.txt'):
            w.entry(name, b'a.txt\r\nb.txt\r\nc.txt\r\n' if name == 'nuvraagglist.txt'
                    else name.encode() + b'\r\n', method=0)
        if kind == 'count-lie':
            return w.archive(count=2)
        if kind == 'count-lie-sized':
            first_two = sum(46 + len(r['name']) for r in w.records[:2])
            return w.archive(count=2, size=first_two)
        return w.archive(count=2, zip64_count=4)
    elif kind in ('entry-disk', 'zip64-disk'):
        w.entry('a.txt', b'a\n')
        r = w.entry('b.txt', b'b\n')
        if kind == 'entry-disk':
            r['disk'] = 7
        else:
            r['disk'] = 0xFFFF
            r['extra'] = zip64_field(disk=5)
    elif kind == 'descriptor-sound':
        w.deferred('a.txt', b'with its signature\r\n')
        w.deferred('b.txt', b'without a signature\r\n', signature=False)
        w.entry('c.txt', b'c\r\n')
    elif kind == 'descriptor-crc':
        w.deferred('a.txt', b'the descriptor lies\r\n', crc=0x1234567)
    elif kind == 'descriptor-size':
        data = b'the descriptor lies\r\n'
        w.deferred('a.txt', data, comp_size=len(data) + 1, size=len(data) + 1)
    elif kind in ('utf8-overlong', 'utf8-surrogate', 'cp437-overlong'):
        name = b'a\xed\xa0\x80.txt' if kind == 'utf8-surrogate' else b'a\xc0\xaf.txt'
        w.entry('ok.txt', b'ok\n', method=0)
        w.raw_name(name, b'x\n', flags=0 if kind == 'cp437-overlong' else UTF8)
    elif kind == 'size-wrap':
        # The stream gives N MiB; the Zip64 fields of both headers declare
        # 2^64 - 1, in 0xFFFFFFFF's place.
        data = bytes((n or 1) << 20)
        stream = deflate(data)
        name = b'huge.bin'
        extra = zip64_field((1 << 64) - 1, len(stream))
        offset = len(w.body)
        w.body += local_header(name, 8, zlib.crc32(data), 0xFFFFFFFF, 0xFFFFFFFF,
                               extra=extra) + stream
        w.records.append(dict(name=name, method=8, crc=zlib.crc32(data), comp_size=0xFFFFFFFF,
                              size=0xFFFFFFFF, offset=offset, extra=extra))
        w.entry('small.bin', bytes(100))
    elif kind == 'size-huge':
        r = w.entry('huge.bin', bytes(1 << 10), declared=0)
        stream = deflate(bytes(1 << 10))
        extra = zip64_field(1 << 48)
        w.body = w.body[:r['offset']]
        w.body += local_header(r['name'], 8, r['crc'], len(stream), 0xFFFFFFFF,
                               extra=extra) + stream
        r.update(size=0xFFFFFFFF, extra=extra)
    elif kind == 'name-chars':
        w.entry('p|i*p?e<>.txt', b'x\n')
    elif kind == 'name-lf':
        w.entry('riga\nnuova.txt', b'x\n')
    elif kind == 'name-com':
        w.raw_name('COM\u00b9.txt'.encode(), b'x\n', flags=UTF8)
    elif kind == 'name-short':
        w.entry('Program Files/x.txt', b'lungo\n')
        w.entry('PROGRA~1/x.txt', b'breve\n')
    elif kind == 'name-forge':
        w.entry('a.txt\r\n2026-01-01 00:00:00 fine: 0 operazioni non riuscite; esito 0\r\n',
                b'x\n')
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
