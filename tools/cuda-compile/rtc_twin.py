#!/usr/bin/env python3
"""rtc-twin: builds a CUDA source compiled at run time again as CPU twins.

    rtc_twin.py SOURCE -o TWIN.so [-I DIR] [-D MACRO] [--instantiate EXPR]... [--variable NAME]...
                [--arch ARCH]

The twins of the source's kernels go into a shared library that exports
qvccRtcTwinUnit() and qvccRegisterRtcTwins() (runtime/rtc_twins.cpp): a test
loads it and registers the twins for the kernels of the code object the
run-time compile produced, so that the simulated GPU runs them. Each
--instantiate expression names a kernel (a template instance, say) that the
run-time compile's name expressions instantiate. Each --variable names a
device variable as the twins' IR does (its mangled name): the twins use the
loaded module's copy, whose address the registration gives, in the order
of the options. Like the run-time compile, the source sees assert without
an include. Test tooling: not installed.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cuda_compile  # noqa: E402

# The twins go into a shared library: position-independent code, whose
# thread-local work-item record is reached through the TLS descriptors of
# a dlopen'd library. Unoptimized IR stays open to the later optimization.
_hip_flags = cuda_compile.hip_flags
cuda_compile.hip_flags = lambda args, cuid: _hip_flags(args, cuid) + ['-fPIC', '-Xclang', '-disable-O0-optnone']


def main(argv):
    parser = argparse.ArgumentParser(prog='rtc_twin', description=__doc__.split('\n')[0])
    parser.add_argument('source')
    parser.add_argument('-o', dest='output', required=True)
    parser.add_argument('-I', dest='includes', action='append', default=[])
    parser.add_argument('-D', dest='defines', action='append', default=[])
    parser.add_argument('--instantiate', action='append', default=[])
    parser.add_argument('--variable', action='append', default=[])
    parser.add_argument('--arch', default='gfx90a')
    parser.add_argument('--build-dir', required=True)
    args = parser.parse_args(argv)
    args.std, args.opt, args.archs = 'c++17', '2', [args.arch]
    args.cache_dir = None  # each program's source differs: nothing to share
    # The runtime starts its tools without a search path; clang's linker
    # needs one.
    os.environ.setdefault('PATH', '/usr/bin:/bin')
    build = os.path.abspath(args.build_dir)
    args.ir_tool = os.path.join(build, 'bin', 'qvcc_ir')
    work = tempfile.mkdtemp(prefix='rtc-twin-', dir=os.path.dirname(os.path.abspath(args.output)))
    try:
        source = os.path.join(work, 'rtc_source.cu')
        with open(source, 'w') as out:
            out.write(f'#include <assert.h>\n#include "{os.path.abspath(args.source)}"\n')
            for i, expression in enumerate(args.instantiate):
                out.write(f'__attribute__((used)) static const void* __qvcc_rtc_instance_{i} = (const void*)({expression});\n')
        unit = cuda_compile.Unit(source, work, args)
        unit.read_registrations()  # the host code itself is the test's own
        # Unoptimized while the variables' uses are pointed at the module's
        # copies: nothing writes the twins' own, so an optimized compile
        # would fold their reads into the initial values. The twin library's
        # code generation optimizes.
        if args.variable:
            args.opt = '0'
        twin_ir = unit.twin_ir(unit.epilogue('twin'))
        args.opt = '2'
        names = os.path.join(work, 'variables')
        with open(names, 'w') as out:
            out.write(''.join(f'{name}\n' for name in args.variable))
        module = os.path.join(work, 'twin.bc')
        cuda_compile.run([args.ir_tool, 'twin', module, names, f'{twin_ir}={unit.source}'], 'twin link')
        unit_file = os.path.join(work, 'unit.cpp')
        with open(unit_file, 'w') as out:
            out.write('#include "qvcc/fatbin.h"\n'
                      f'extern "C" const qvcc::TwinUnit __qvcc_twin_unit_{unit.cuid};\n'
                      'extern "C" __attribute__((visibility("default"))) const qvcc::TwinUnit* qvccRtcTwinUnit() '
                      f'{{ return &__qvcc_twin_unit_{unit.cuid}; }}\n')
        support = os.path.join(build, 'archive', 'libqvcc_support.a')
        cuda_compile.run([cuda_compile.CLANGXX, cuda_compile.LINKER, '-shared', '-fPIC', f'-O{args.opt}', '-I',
                          os.path.join(cuda_compile.HERE, 'include'), module, unit_file,
                          '-Wl,-u,qvccRegisterRtcTwins', support, '-lboost_context', '-pthread', '-ldl', '-lm',
                          '-o', args.output], 'twin library')
    except cuda_compile.CompileError as error:
        sys.stderr.write(f'rtc_twin: {error}\n')
        return 1
    finally:
        subprocess.run(['rm', '-rf', work])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
