#!/usr/bin/env python3
"""The device libraries' swizzle-pattern tables, generated from AMD's
published swizzle patterns.

  generate_pattern_tables.py            writes pattern_tables.h beside this script
  generate_pattern_tables.py --check    fails when pattern_tables.h is not what it would write
  generate_pattern_tables.py --subset FULL.json
                                        writes patterns.json beside this script: the part of
                                        AMD's full pattern file that the tables are made of

patterns.json holds AMD's patterns (numbers only; LICENSE beside this script
gives their licence and README.md their origin). The build reads only the
generated header, so that it needs neither this script nor Python.
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PATTERNS = os.path.join(HERE, 'patterns.json')
HEADER = os.path.join(HERE, 'pattern_tables.h')

# The pattern table of each swizzle mode, by generation: the lookup that the
# device libraries' equation builders use. It differs from the table AMD's own
# address library picks for a single-sample 2D surface (`modeTables` in the
# data) in these places:
#  - gfx11's standard modes 5, 9, 17, 21, 25 and 29, which AMD serves only for
#    3D surfaces, take those 3D tables (`thickModes`: a 2D surface is the
#    first slice of their blocks);
#  - gfx11 modes 4, 7, 8, 11, 16, 19, 20 and 23, which AMD does not serve,
#    take the shared z/r table of their block size (64 KiB for 8, 11, 16 and
#    19, 256 KiB for the others); the GPUs' own engines have no layout for
#    them (`borrowedModes`).
# The record index follows AMD's (builders in swizzle_builders.h): the tile
# configuration is added for AMD's XOR modes (`xorModes`) and for modes 20
# and up, and the packer term on gfx10 only in the second pattern set.
GFX10_TABLES = {
    1: '256_S', 2: '256_D', 5: '4K_S', 6: '4K_D', 9: '64K_S', 10: '64K_D', 17: '64K_S_T', 18: '64K_D_T',
    21: '4K_S_X', 22: '4K_D_X',
    24: '64K_Z_X_1xaa', 25: '64K_S_X', 26: '64K_D_X', 27: '64K_R_X_1xaa',
}
# gfx10's variable-size modes (VAR_Z_X, VAR_R_X) have tables in the second
# pattern set only, with blocks of 16 KiB per pipe.
GFX10_SECOND_SET_TABLES = {28: 'VAR_Z_X_1xaa', 31: 'VAR_R_X_1xaa'}
GFX11_TABLES = {
    2: '256_D', 5: '4K_S3', 6: '4K_D', 9: '64K_S3', 10: '64K_D', 17: '64K_S3_T', 18: '64K_D_T', 21: '4K_S3_X',
    22: '4K_D_X', 25: '64K_S3_X', 26: '64K_D_X', 29: '256K_S3_X', 30: '256K_D_X',
    **{mode: '64K_ZR_X_1xaa' for mode in (8, 11, 16, 19, 24, 27)},
    **{mode: '256K_ZR_X_1xaa' for mode in (4, 7, 20, 23, 28, 31)},
}
GFX12_MODES = range(1, 8)
ROW_TABLES = ('row01', 'row2', 'row3', 'row4')


def gfx10_name(short, pattern_set):
    return 'GFX10_SW_%s%s_PATINFO' % (short, '_RBPLUS' if pattern_set else '')


def gfx11_name(short):
    return 'GFX11_SW_%s_PATINFO' % short


def gfx10_tables(pattern_set):
    """gfx10's lookup in one pattern set: mode -> short table name."""
    return {**GFX10_TABLES, **GFX10_SECOND_SET_TABLES} if pattern_set else GFX10_TABLES


def borrowed_gfx11_modes(data):
    """gfx11 modes the lookup serves with a table AMD picks for no resource of
    theirs (neither the 2D nor the 3D one): the shared z/r tables."""
    own = data['gfx11']['modeTables']
    thick = data['gfx11'].get('standardModeTables3d', {})
    return {mode for mode, short in GFX11_TABLES.items()
            if gfx11_name(short) not in (own[mode], thick.get(str(mode)))}


def used_tables(data):
    """The pattern-information tables the lookup names, by generation."""
    gfx10 = sorted({gfx10_name(short, s) for s in (False, True) for short in gfx10_tables(s).values()})
    gfx11 = sorted({gfx11_name(short) for short in GFX11_TABLES.values()})
    gfx12 = sorted({data['gfx12']['modeTables'][mode] for mode in GFX12_MODES})
    return {'gfx10': gfx10, 'gfx11': gfx11, 'gfx12': gfx12}


def row_counts(data, generation, tables):
    """Rows of each row table that the records of `tables` reach."""
    first = 1 if generation in ('gfx10', 'gfx11') else 0  # gfx10/11 records start with the item count
    counts = [0] * 4
    for name in tables:
        for record in data[generation]['patInfo'][name]:
            for i in range(4):
                counts[i] = max(counts[i], record[first + i] + 1)
    return counts


def subset(full):
    """The tables the lookup uses and the rows their records reach, with the
    data's descriptions, sources and AMD's own selection kept for reference."""
    tables = used_tables(full)
    out = {key: full[key] for key in ('description', 'settingFormat', 'rowFormat', 'xorModesNote', 'sources')}
    for generation in ('gfx10', 'gfx11', 'gfx12'):
        source = full[generation]
        counts = row_counts(full, generation, tables[generation])
        if generation == 'gfx12':
            counts[0] = len(source['rows']['row01'])  # the gfx11 row01 table, kept whole to compare
        part = {
            'rowTableNames': source['rowTableNames'],
            'rows': {name: source['rows'][name][:count] for name, count in zip(ROW_TABLES, counts)},
            'recordFormat': source['recordFormat'],
            'patInfo': {name: source['patInfo'][name] for name in tables[generation]},
        }
        for key in ('recordConfigurations', 'modeTables', 'modeTablesNote', 'xorModes', 'patternSetNote',
                    'standardModeTables3d', 'standardModeTables3dNote'):
            if key in source:
                part[key] = source[key]
        out[generation] = part
    return out


def dump_json(data):
    """One row or record per line, so that changes show up line by line."""
    def value(v, indent):
        pad = ' ' * indent
        if isinstance(v, dict):
            items = ['%s  %s: %s' % (pad, json.dumps(k), value(x, indent + 2)) for k, x in v.items()]
            return '{\n' + ',\n'.join(items) + '\n' + pad + '}'
        if isinstance(v, list) and v and isinstance(v[0], list):
            return '[\n' + ',\n'.join(pad + '  ' + json.dumps(x, separators=(',', ':')) for x in v) + '\n' + pad + ']'
        return json.dumps(v, separators=(',', ':'))
    return value(data, 0) + '\n'


def identifier(table_name):
    """GFX10_SW_64K_Z_X_1xaa_RBPLUS_PATINFO -> table64KZX1xaaRbplus."""
    parts = table_name.split('_')[2:-1]
    return 'table' + ''.join(p[0].upper() + p[1:].lower() if p.isupper() else p for p in parts)


def settings(row):
    return '{' + ', '.join('{%d, %d, %d, %d}' % tuple(setting) for setting in row) + '}'


def row_table(lines, name, rows, width):
    lines.append('inline constexpr BitSetting %s[%d][%d] = {' % (name, len(rows), width))
    lines.extend('    %s,' % settings(row) for row in rows)
    lines.append('};')


def record_table(lines, name, records, gfx12=False):
    lines.append('inline constexpr %s %s[%d] = {' % ('Gfx12Rows' if gfx12 else 'PatternInfo', identifier(name),
                                                     len(records)))
    if gfx12:
        lines.extend('    {%d, %d, %d, %d},' % tuple(r) for r in records)
    else:
        lines.extend('    {%d, %d, %d, %d, %d, 0},' % tuple(r) for r in records)
    lines.append('};')


def mode_tables(data, generation, lookup, name_of):
    entries = []
    for mode in range(32):
        short = lookup.get(mode)
        if short is None:
            entries.append('{}')
            continue
        name = name_of(short)
        entries.append('{%s, %d}' % (identifier(name), len(data[generation]['patInfo'][name])))
    return entries


def mode_flags(lines, name, comment, modes):
    lines.append('')
    lines.append('/// %s' % comment)
    lines.append('inline constexpr bool %s[32] = {' % name)
    lines += wrap(['true' if mode in modes else 'false' for mode in range(32)], 4)
    lines.append('};')


def wrap(entries, indent):
    lines, line = [], ' ' * indent
    for entry in entries:
        piece = entry + ','
        if len(line) + 1 + len(piece) > 118:
            lines.append(line.rstrip())
            line = ' ' * indent
        line += piece + ' '
    lines.append(line.rstrip())
    return lines


def header(data):
    if data['gfx12']['rows']['row01'] != data['gfx11']['rows']['row01']:
        sys.exit('gfx12 is expected to share gfx11\'s row01 table')
    tables = used_tables(data)
    lines = [
        '// Generated by generate_pattern_tables.py from patterns.json: do not edit.',
        '// AMD\'s swizzle patterns for gfx10, gfx11 and gfx12 (MIT licence, see',
        '// LICENSE beside this file), as far as the equation builders use them.',
        '#pragma once',
        '',
        '#include "../kernels/swizzle_pattern_types.h"',
        '',
        'namespace quorvane::swizzle {',
    ]
    for generation in ('gfx10', 'gfx11', 'gfx12'):
        rows = data[generation]['rows']
        counts = row_counts(data, generation, tables[generation])
        lines += ['', 'namespace %s {' % generation, '']
        if generation == 'gfx12':
            lines.append('/// Shared with gfx11.')
            lines.append('inline constexpr const auto& row01 = gfx11::row01;')
        else:
            row_table(lines, 'row01', rows['row01'][:counts[0]], 8)
        row_table(lines, 'row2', rows['row2'][:counts[1]], 4)
        row_table(lines, 'row3', rows['row3'][:counts[2]], 4)
        row_table(lines, 'row4', rows['row4'][:counts[3]], 2 if generation == 'gfx12' else 4)
        if generation == 'gfx12':
            lines += ['', '/// Row indices (row01, row2, row3, row4) by mode (1 to 7) and log2 of the element size.',
                      'inline constexpr Gfx12Rows rowTable[7][5] = {']
            for mode in GFX12_MODES:
                records = data[generation]['patInfo'][data[generation]['modeTables'][mode]]
                lines.append('    {' + ', '.join('{%d, %d, %d, %d}' % tuple(r) for r in records) + '},')
            lines.append('};')
            mode_flags(lines, 'thickModes', 'The modes whose blocks are 3D (thick).',
                       {mode for mode in GFX12_MODES if '_3D_' in data[generation]['modeTables'][mode]})
        else:
            for name in tables[generation]:
                lines.append('')
                record_table(lines, name, data[generation]['patInfo'][name])
            lines.append('')
            if generation == 'gfx10':
                lines.append('/// The table of each mode, by pattern set (false, true); empty: none.')
                lines.append('inline constexpr PatternTable modeTables[2][32] = {')
                for pattern_set in (False, True):
                    entries = mode_tables(data, generation, gfx10_tables(pattern_set),
                                          lambda s: gfx10_name(s, pattern_set))
                    lines.append('    {')
                    lines += wrap(entries, 8)
                    lines.append('    },')
                lines.append('};')
            else:
                lines.append('/// The table of each mode; empty: none.')
                lines.append('inline constexpr PatternTable modeTables[32] = {')
                lines += wrap(mode_tables(data, generation, GFX11_TABLES, gfx11_name), 4)
                lines.append('};')
                mode_flags(lines, 'thickModes', 'The modes served by a table of 3D (thick) blocks.',
                           {mode for mode, short in GFX11_TABLES.items() if 'S3' in short})
                mode_flags(lines, 'borrowedModes', 'Modes gfx11 GPUs do not have, served by the table of '
                           'another mode: only the kernels follow them.', borrowed_gfx11_modes(data))
            mode_flags(lines, 'xorModes', 'AMD\'s XOR modes: their record follows the tile configuration.',
                       set(data[generation]['xorModes']))
        lines += ['', '} // namespace %s' % generation]
    lines += ['', '} // namespace quorvane::swizzle', '']
    return '\n'.join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--check', action='store_true', help='compare instead of writing')
    parser.add_argument('--subset', metavar='FULL.json', help='write patterns.json from AMD\'s full pattern file')
    args = parser.parse_args()
    if args.subset:
        with open(args.subset) as f:
            text = dump_json(subset(json.load(f)))
        with open(PATTERNS, 'w') as f:
            f.write(text)
        return 0
    with open(PATTERNS) as f:
        text = header(json.load(f))
    if args.check:
        with open(HEADER) as f:
            if f.read() != text:
                print('%s is not current: run %s' % (HEADER, os.path.basename(__file__)), file=sys.stderr)
                return 1
        return 0
    with open(HEADER, 'w') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
