#!/usr/bin/env python3
"""Packs the program icon's 48, 32 and 16 pixel PNGs into tavril.ico (PNG-in-ICO)."""
import pathlib
import struct

res = pathlib.Path(__file__).resolve().parent.parent
images = [(48, 'tavril.png'), (32, 'tavril-32.png'), (16, 'tavril-16.png')]
blobs = [(size, (res / name).read_bytes()) for size, name in images]
header = struct.pack('<HHH', 0, 1, len(blobs))
offset = len(header) + 16 * len(blobs)
entries, data = b'', b''
for size, png in blobs:
    entries += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(png), offset + len(data))
    data += png
(res / 'tavril.ico').write_bytes(header + entries + data)
