#!/usr/bin/env python3
"""Every function the installed CUDA headers declare is exported by one of
the libraries: a declaration without an export lets a program compile and
then fail to link.

    check_declared_exports.py CLANG NM INCLUDE_DIR LIBRARY...

The headers (every INCLUDE_DIR/*.h) are compiled together as C and as C++
under each configuration below; clang's syntax tree lists the functions they
declare, by link name, and those declared out of line (no body, neither
inline nor static) must be among the libraries' defined dynamic symbols.
"""
import glob
import json
import os
import subprocess
import sys

# (name, language, definitions): the views of the headers that programs and
# the runtime itself compile against.
CONFIGURATIONS = [
    ('C++', 'c++', []),
    ('C', 'c', []),
    ('C++ with per-thread default streams', 'c++', ['CUDA_API_PER_THREAD_DEFAULT_STREAM']),
    ('C with per-thread default streams', 'c', ['CUDA_API_PER_THREAD_DEFAULT_STREAM']),
    ('C++ for the CUDA 11.8 runtime API', 'c++', ['__CUDART_API_VERSION=11080']),
    ('C++ as the runtime sees them', 'c++', ['__CUDART_API_VERSION_INTERNAL', 'QUORVANE_DRIVER_API_INTERNAL']),
]


def exported_symbols(nm, libraries):
    symbols = set()
    for library in libraries:
        listing = subprocess.run([nm, '-D', '--defined-only', '--format=just-symbols', library],
                                 stdout=subprocess.PIPE, check=True, text=True).stdout
        symbols.update(line.split('@')[0] for line in listing.split())
    return symbols


def declared_functions(clang, include_dir, language, definitions):
    """{link name: header} of the functions the headers declare out of line."""
    headers = sorted(os.path.basename(path) for path in glob.glob(os.path.join(include_dir, '*.h')))
    source = ''.join(f'#include <{header}>\n' for header in headers)
    command = [clang, '-x', language, '-std=c++17' if language == 'c++' else '-std=c11', '-fsyntax-only',
               '-I', include_dir] + ['-D' + d for d in definitions] + ['-Xclang', '-ast-dump=json', '-']
    functions = {}
    # The dump names a location's file only where it differs from the last
    # location written. Locations are leaves of the tree, so the parser
    # meets them in the dump's order: each is given the file it lies in.
    current = {'file': None}

    def node(fields):
        if 'file' in fields and len(fields) == 1:
            return fields  # an includedFrom record, not a location
        if 'line' in fields or 'offset' in fields:
            current['file'] = fields.get('file', current['file'])
            fields['inFile'] = current['file']
        elif 'expansionLoc' in fields:
            fields['inFile'] = fields['expansionLoc'].get('inFile')
        if fields.get('kind') == 'FunctionDecl':
            declared_in = fields.get('loc', {}).get('inFile')
            if (declared_in and declared_in.startswith(include_dir + os.sep) and not fields.get('isImplicit')
                    and not fields.get('inline') and fields.get('storageClass') != 'static'
                    and not any(child.get('kind') == 'CompoundStmt' for child in fields.get('inner', []))):
                functions.setdefault(fields.get('mangledName', fields['name']),
                                     os.path.relpath(declared_in, include_dir))
            fields.pop('inner', None)  # done with it: the parameters need no keeping
        return fields

    json.loads(subprocess.run(command, input=source, stdout=subprocess.PIPE, check=True, text=True).stdout,
               object_hook=node)
    return functions


def main(argv):
    clang, nm, include_dir, libraries = argv[0], argv[1], os.path.abspath(argv[2]), argv[3:]
    exported = exported_symbols(nm, libraries)
    failures = 0
    for name, language, definitions in CONFIGURATIONS:
        functions = declared_functions(clang, include_dir, language, definitions)
        missing = sorted(symbol for symbol in functions if symbol not in exported)
        print(f'{name}: {len(functions)} functions declared, {len(missing)} not exported')
        for symbol in missing:
            print(f'  {symbol} ({functions[symbol]})')
        failures += len(missing)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
