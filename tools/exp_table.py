#!/usr/bin/env python3
"""Prints the two tables of src/core/exp_table.cpp.

For j = 0..127: H[j] is 2^(j/128) rounded to the nearest double, T[j] the
nearest double to (2^(j/128) - H[j]) / H[j]; the tables hold the bits of
T[j] and the bits of H[j] less j << 45. 2^(j/128) is taken to 300 bits by
seven nested integer square roots of 2^(j + 128 * 300), each exact (the
floor of a root of a floor is the floor of the root), so every rounding
below is decided on exact rationals.

    python3 tools/exp_table.py
"""
import math
import struct
from fractions import Fraction

BITS = 300


def nearest_double(q):
    """The double nearest to the rational q (normal range), ties to even."""
    if q == 0:
        return 0.0
    sign = -1 if q < 0 else 1
    q = abs(q)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    while Fraction(2) ** e > q:
        e -= 1
    while Fraction(2) ** (e + 1) <= q:
        e += 1
    m = q / Fraction(2) ** (e - 52)  # in [2^52, 2^53)
    whole = m.numerator // m.denominator
    rest = m - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2 == 1):
        whole += 1
    return sign * math.ldexp(whole, e - 52)


def bits(d):
    return struct.unpack('<Q', struct.pack('<d', d))[0]


def tables():
    tail, scale = [], []
    for j in range(128):
        root = 1 << (j + 128 * BITS)
        for _ in range(7):
            root = math.isqrt(root)
        if j == 0:
            exact = Fraction(1)
        else:  # irrational: strictly between root and root + 1 (scaled)
            exact = Fraction(2 * root + 1, 1 << (BITS + 1))
        h = nearest_double(exact)
        t = nearest_double((exact - Fraction(h)) / Fraction(h))
        tail.append(bits(t))
        scale.append(bits(h) - (j << 45))
    return tail, scale


def rows(values):
    return '\n'.join('    ' + ', '.join('0x%016x' % v for v in values[i:i + 3])
                     + ',' for i in range(0, len(values), 3))


if __name__ == '__main__':
    tail, scale = tables()
    print('kExpTail:')
    print(rows(tail))
    print('kExpScale:')
    print(rows(scale))
