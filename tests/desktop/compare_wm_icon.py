#!/usr/bin/env python3
"""Checks a window's _NET_WM_ICON (as `xprop -f _NET_WM_ICON 32c` prints it)
against the program's PNG icons: every size 16, 24, 32 and 48 must be there
with the PNG's pixels. Usage: compare_wm_icon.py xprop.txt icons/hicolor"""
import struct
import sys
import zlib


def read_png(path):
    """8-bit RGBA, non-interlaced PNG (what the icon files are) to ARGB values."""
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path
    pos, idat, width, height = 8, b'', 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert (depth, colour, interlace) == (8, 6, 0), f'{path}: not 8-bit RGBA non-interlaced'
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    pixels = []
    for line in rows:
        for x in range(width):
            r, g, b, a = line[x * 4:x * 4 + 4]
            pixels.append((a << 24) | (r << 16) | (g << 8) | b)
    return width, height, pixels


def close(want, got):
    """Equal, or within rounding of a premultiply round trip where translucent."""
    if want == got:
        return True
    wa, ga = want >> 24, got >> 24
    if wa != ga:
        return False
    if wa == 0:
        return True  # fully transparent: colour carries nothing
    return all(abs(((want >> s) & 255) - ((got >> s) & 255)) <= 2 for s in (0, 8, 16)) and wa < 255


def main():
    text = open(sys.argv[1]).read()
    if '=' not in text:
        print('window has no _NET_WM_ICON')
        return 1
    values = [int(v) for v in text.split('=', 1)[1].replace('\n', ' ').split(',') if v.strip()]
    icons, pos = {}, 0
    while pos + 2 <= len(values):
        w, h = values[pos], values[pos + 1]
        icons[(w, h)] = values[pos + 2:pos + 2 + w * h]
        pos += 2 + w * h
    failed = 0
    for side in (16, 24, 32, 48):
        w, h, want = read_png(f'{sys.argv[2]}/{side}x{side}/apps/kovra.png')
        got = icons.get((w, h))
        if got is None:
            print(f'icon {side}x{side} missing; window has {sorted(icons)}')
            failed += 1
            continue
        bad = sum(1 for a, b in zip(want, got) if not close(a, b))
        if bad or len(got) != len(want):
            print(f'icon {side}x{side}: {bad} of {len(want)} pixels differ')
            failed += 1
    if not failed:
        print(f'window icon matches the program icon at {sorted(s for s, _ in icons)}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
