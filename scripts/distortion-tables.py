#!/usr/bin/env python3
"""Prints the constant tables of the arctangent curve's quick path
(synth/effects/distortion_tables.h, included inside distortion.cpp), each
value the double nearest to the exact one, worked out with mpmath at 200
bits. A generator, run by hand:

    scripts/distortion-tables.py | clang-format-14 --assume-filename=x.h > synth/effects/distortion_tables.h
"""
import sys

from mpmath import mp, mpf, log, atan, exp, pi
from mpmath.libmp import round_nearest, to_float

mp.prec = 200


def nearest(value):
    return to_float(mpf(value)._mpf_, rnd=round_nearest).hex()


def main():
    out = sys.stdout
    out.write("#pragma once\n")
    out.write("// Tables of the arctangent curve's quick path, written by scripts/distortion-tables.py;\n")
    out.write("// each value is the double nearest to the exact one.\n\n")
    out.write("// Logarithm: for the mantissa interval [1 + i/128, 1 + (i + 1)/128), the\n")
    out.write("// reciprocal of its centre c = 1 + (2i + 1)/256 and ln c.\n")
    out.write("struct LogEntry {\n    double invc;\n    double logc;\n};\n")
    out.write("constexpr LogEntry kLogTable[128] = {\n")
    for i in range(128):
        c = 1 + mpf(2 * i + 1) / 256
        out.write(f"    {{{nearest(1 / c)}, {nearest(log(c))}}},\n")
    out.write("};\n\n")
    out.write("// Exponential: 2^(j/64).\n")
    out.write("constexpr double kExpTable[64] = {\n")
    for j in range(64):
        out.write(f"    {nearest(mpf(2) ** (mpf(j) / 64))},\n")
    out.write("};\n\n")
    out.write("// Arc tangent: atan(j/16).\n")
    out.write("constexpr double kAtanTable[17] = {\n")
    for j in range(17):
        out.write(f"    {nearest(atan(mpf(j) / 16))},\n")
    out.write("};\n")


if __name__ == "__main__":
    main()
