#!/usr/bin/env python3
"""set-version-note.py FILE VERSION

Writes VERSION (four parts, a.b.c.d) into the "Velora" version note of one of
our program files, as a build of that project version would have written it.
The demo and the tests use it to release the current programs as a newer
version without a second build.
"""
import struct
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    path, text = sys.argv[1], sys.argv[2]
    parts = [int(p) for p in text.split('.')]
    if len(parts) != 4 or any(not 0 <= p <= 0xFFFF for p in parts):
        sys.exit(f'set-version-note: "{text}" is not a version of four parts from 0 to 65535')
    data = bytearray(open(path, 'rb').read())
    header = struct.pack('<III', 7, 8, 1) + b'Velora\0\0'
    at = data.find(header)
    if at < 0:
        sys.exit(f'set-version-note: {path} carries no Velora version note')
    data[at + 20:at + 28] = struct.pack('<II', parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
    with open(path, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
