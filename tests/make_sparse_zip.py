#!/usr/bin/env python3
"""Writes a zip archive of stored, unencrypted entries whose data is mostly
zeros, as a sparse file: the zeros are holes, so an archive of several GiB
takes a few KiB of disk. Sizes and offsets past 4 GiB are written in the
Zip64 form.

    make_sparse_zip.py OUT ENTRY...

Each ENTRY is NAME=SIZE:TAIL (SIZE bytes: zeros, then the text TAIL, which
counts in SIZE) or NAME@FILE (the bytes of FILE, for small files).
"""
import struct
import sys
import zlib

ZIP64_LIMIT = 0xFFFFFFFF
DOS_TIME = (12 << 11) | (0 << 5)  # 12:00:00
DOS_DATE = ((2026 - 1980) << 9) | (1 << 5) | 1  # 2026-01-01
ZEROS = bytes(64 << 20)


def zeros_crc(count, crc=0):
    while count:
        piece = min(count, len(ZEROS))
        crc = zlib.crc32(memoryview(ZEROS)[:piece], crc)
        count -= piece
    return crc


def parse(spec):
    if "@" in spec:
        name, path = spec.split("@", 1)
        with open(path, "rb") as f:
            data = f.read()
        return name, len(data), 0, data
    name, rest = spec.split("=", 1)
    size, tail = rest.split(":", 1)
    tail = tail.encode()
    size = int(size)
    if size < len(tail):
        sys.exit("%s: SIZE is smaller than TAIL" % name)
    return name, size, size - len(tail), tail


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out = sys.argv[1]
    records = []
    with open(out, "wb") as f:
        for spec in sys.argv[2:]:
            name, size, zeros, tail = parse(spec)
            encoded = name.encode()
            flags = 0x800 if any(b >= 0x80 for b in encoded) else 0  # UTF-8 name
            crc = zlib.crc32(tail, zeros_crc(zeros))
            offset = f.tell()
            big = size >= ZIP64_LIMIT
            extra = struct.pack("<HHQQ", 1, 16, size, size) if big else b""
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, flags, 0, DOS_TIME, DOS_DATE, crc,
                                ZIP64_LIMIT if big else size, ZIP64_LIMIT if big else size,
                                len(encoded), len(extra)))
            f.write(encoded + extra)
            f.seek(zeros, 1)  # a hole
            f.write(tail)
            records.append((encoded, flags, crc, size, offset))
        directory_at = f.tell()
        for encoded, flags, crc, size, offset in records:
            fields = []
            if size >= ZIP64_LIMIT:
                fields += [size, size]
            if offset >= ZIP64_LIMIT:
                fields.append(offset)
            extra = struct.pack("<HH%dQ" % len(fields), 1, 8 * len(fields), *fields) if fields else b""
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, flags, 0, DOS_TIME,
                                DOS_DATE, crc, min(size, ZIP64_LIMIT), min(size, ZIP64_LIMIT),
                                len(encoded), len(extra), 0, 0, 0, 0,
                                min(offset, ZIP64_LIMIT)))
            f.write(encoded + extra)
        directory_size = f.tell() - directory_at
        zip64_end_at = f.tell()
        count = len(records)
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count,
                            directory_size, directory_at))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, zip64_end_at, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, min(count, 0xFFFF), min(count, 0xFFFF),
                            min(directory_size, ZIP64_LIMIT), min(directory_at, ZIP64_LIMIT), 0))


if __name__ == "__main__":
    main()
