#!/usr/bin/env python3
"""cuda-compile: builds single-source CUDA programs for libquorvane.

    cuda-compile [options] files... [-L dir] [-l library] -o prog [--also-link library=prog2]

Each .cu file is compiled three ways with clang-22: the host code (kernels
become launch stubs that call the adapter library), the kernels for every
requested AMDGPU architecture (relocatable code objects with kernel
information objects and the twins' links to the device variables, embedded
in the program) and the kernels again for the host as CPU twins that the
simulated GPU runs, their device variable accesses rewritten by
qvcc_twin_variables. .cpp files are plain host C++.
Test tooling: not installed.
"""
import argparse
import hashlib
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
LLVM_BIN = '/usr/lib/llvm-22/bin'
CLANG = os.path.join(LLVM_BIN, 'clang')
CLANGXX = os.path.join(LLVM_BIN, 'clang++')
LLC = os.path.join(LLVM_BIN, 'llc')
LLVM_MC = os.path.join(LLVM_BIN, 'llvm-mc')
CXXFILT = os.path.join(LLVM_BIN, 'llvm-cxxfilt')
OBJCOPY = os.path.join(LLVM_BIN, 'llvm-objcopy')
DEFAULT_ARCHS = 'gfx90a'
# Debian's AMD device libraries: the math library the device headers call.
DEVICE_BITCODE = '/usr/lib/x86_64-linux-gnu/amdgcn/bitcode'


class CompileError(Exception):
    pass


def run(command, what):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise CompileError(f'{what} failed')
    if result.stderr:
        sys.stderr.write(result.stderr)
    return result.stdout


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog='cuda-compile', description=__doc__.split('\n')[0])
    parser.add_argument('files', nargs='+')
    parser.add_argument('-o', dest='output', required=True)
    parser.add_argument('-I', dest='includes', action='append', default=[])
    parser.add_argument('-D', dest='defines', action='append', default=[])
    parser.add_argument('-L', dest='library_dirs', action='append', default=[])
    parser.add_argument('-l', dest='libraries', action='append', default=[])
    parser.add_argument('--arch', default=DEFAULT_ARCHS, help='comma-separated AMDGPU architectures')
    parser.add_argument('--build-dir', default=os.environ.get('QVCC_BUILD_DIR', os.path.join(TOP, 'build')))
    parser.add_argument('--support-library', help='the adapter and twin library (default: in the build tree)')
    parser.add_argument('--twin-tool', help='qvcc_twin_variables (default: in the build tree)')
    parser.add_argument('--runtime-library', help='library providing the CUDA API (default: libquorvane)')
    parser.add_argument('--also-link', action='append', default=[], metavar='LIBRARY=PROGRAM',
                        help='also link the same objects with another runtime library into another program')
    parser.add_argument('--keep', action='store_true', help='keep the intermediate files')
    # Compiler-style "-std=c++17" and "-O2" do not fit argparse's short options.
    std, opt, rest = 'c++17', '2', []
    for arg in argv:
        if arg.startswith('-std='):
            std = arg[len('-std='):]
        elif re.fullmatch(r'-O[0-3s]?', arg):
            opt = arg[2:] or '1'
        else:
            rest.append(arg)
    args = parser.parse_args(rest)
    args.std, args.opt = std, opt
    args.archs = [a for a in args.arch.split(',') if a]
    args.also_link = [tuple(pair.split('=', 1)) for pair in args.also_link]
    if any(len(pair) != 2 or not all(pair) for pair in args.also_link):
        parser.error('--also-link takes LIBRARY=PROGRAM')
    return args


def language_flags(args):
    flags = [f'-std={args.std}', f'-O{args.opt}', '-I', os.path.join(HERE, 'include'),
             '-I', os.path.join(TOP, 'include', 'cuda'), '-include', 'qvcc/cuda_device.h']
    for include in args.includes:
        flags += ['-I', os.path.abspath(include)]
    flags += ['-D' + d for d in args.defines]
    return flags


def cuda_arch(arch):
    """__CUDA_ARCH__ for an architecture: major x 100 + minor x 10 of the
    compute capability the runtime reports for it, which is the installed
    compute-capability map's entry, else the long compute capability
    (major x 100000 + minor x 1000 + stepping x 10 of the name)."""
    ccmap = os.path.join(TOP, 'runtime', 'core', 'ccmap.conf')
    with open(ccmap) as f:
        for line in f:
            fields = line.split(' ')
            if len(fields) == 2 and fields[0] == arch and not line.startswith('#'):
                return int(fields[1]) * 10
    match = re.fullmatch(r'gfx(\d+)([0-9a-z])([0-9a-z])', arch)
    if not match:
        raise CompileError(f'unknown architecture {arch}')
    major, minor, stepping = int(match.group(1)), int(match.group(2), 36), int(match.group(3), 36)
    return (major * 100000 + minor * 1000 + stepping * 10) * 10


def device_library_flags():
    """Links the device math library into a device compile, as clang links
    builtin bitcode: only what is used, internalized. Its settings: IEEE
    denormals and infinities, correctly rounded square roots; the ISA version
    only tells gfx8 and earlier apart, which are not targets here."""
    files = ['ocml.bc', 'oclc_finite_only_off.bc', 'oclc_daz_opt_off.bc', 'oclc_unsafe_math_off.bc',
             'oclc_correctly_rounded_sqrt_on.bc', 'oclc_isa_version_900.bc']
    flags = []
    for name in files:
        path = os.path.join(DEVICE_BITCODE, name)
        if not os.path.exists(path):
            raise CompileError(f'the device math library {path} is missing (scripts/setup installs it)')
        flags += ['-Xclang', '-mlink-builtin-bitcode', '-Xclang', path]
    return flags


def hip_flags(args, cuid):
    # CUDA code passes values that only some lanes set to warp primitives,
    # which take the set lane's value (a leader's atomic result shuffled to
    # its warp): such arguments must not count as undefined behaviour.
    return ['-x', 'hip', '-nogpuinc', '-nogpulib', '-fgpu-rdc', f'-cuid={cuid}', '-fno-math-errno', '-fdeclspec',
            '-Xclang', '-no-enable-noundef-analysis', '-Wno-unused-command-line-argument'] + language_flags(args)


class Unit:
    """One .cu translation unit and its intermediate files."""

    def __init__(self, source, work, args):
        self.source = os.path.abspath(source)
        self.args = args
        self.cuid = 'qvcc' + hashlib.sha1(self.source.encode()).hexdigest()[:16]
        stem = os.path.splitext(os.path.basename(source))[0]
        self.base = os.path.join(work, f'{stem}-{self.cuid}')
        self.kernels = []  # mangled names, in registration order

    def host(self):
        ir = self.base + '-host.ll'
        run([CLANG, '--cuda-host-only'] + hip_flags(self.args, self.cuid) + ['-emit-llvm', '-S', self.source, '-o', ir],
            f'host compile of {self.source}')
        text = open(ir).read()
        strings = dict(re.findall(r'^(@[\w.$"]+) = private unnamed_addr constant \[\d+ x i8\] c"([^"]*)\\00"', text,
                                  re.M))
        # The front end names the unit's binary after a hash of its cuid.
        self.binary = re.search(r'^@(__hip_fatbin_\w+) = external', text, re.M).group(1)
        self.binary_handle = self.binary.replace('__hip_fatbin_', '__hip_gpubin_handle_')
        for handle, name in re.findall(r'@__hipRegisterFunction\(ptr %\w+, ptr (?:nonnull )?(@[^,]+), ptr (?:nonnull )?(@[^,]+),', text):
            self.kernels.append(strings[name])
        obj = self.base + '-host.o'
        run([CLANG, '-c', f'-O{self.args.opt}', ir, '-o', obj], f'host code generation of {self.source}')
        return obj

    def kernel_expressions(self):
        """A C++ expression naming each kernel, from its demangled name."""
        if not self.kernels:
            return []
        demangled = subprocess.run(
            [CXXFILT], input='\n'.join(self.kernels) + '\n', stdout=subprocess.PIPE, text=True,
            check=True).stdout.splitlines()
        expressions = []
        for mangled, plain in zip(self.kernels, demangled):
            if mangled == plain:  # extern "C"
                expressions.append(f'&{plain}')
                continue
            if re.search(r"\{lambda|'lambda|\{unnamed type|'unnamed", plain):
                raise CompileError(f'{self.source}: kernel {plain} (named through a lambda or unnamed type) is not '
                                   'supported by cuda-compile: its kernels must also run as CPU twins, which name '
                                   'each kernel in C++')
            # Kernels in unnamed namespaces carry the unit's suffix, and the
            # expression is compiled in their own unit, where unqualified
            # lookup finds them.
            plain = re.sub(r' \(\.[^()]*\)$', '', plain).replace('(anonymous namespace)::', '')
            depth, open_at = 0, None
            for i in range(len(plain) - 1, -1, -1):
                depth += {')': 1, '(': -1}.get(plain[i], 0)
                if depth == 0:
                    open_at = i
                    break
            name, parameters = plain[:open_at], plain[open_at + 1:-1]
            if name.startswith('void ') and name.endswith('>'):
                name = name[len('void '):]  # template instances carry their return type
            expressions.append(f'static_cast<void (*)({parameters})>(&{name})')
        return expressions

    def epilogue(self, kind):
        """The source plus what each pass adds after it."""
        path = f'{self.base}-{kind}.cu'
        lines = [f'#include "{self.source}"']
        expressions = self.kernel_expressions()
        if kind == 'device':
            lines.append('#include "qvcc/kernel_information.h"')
            for i, (name, expression) in enumerate(zip(self.kernels, expressions)):
                lines.append(f'extern __device__ __attribute__((used, section(".AMDGPU.kinfo"))) const auto '
                             f'__qvcc_kernel_information_{i} __asm__("{name}.ki") = '
                             f'::qvcc::kernelInformation({expression});')
        else:
            lines.append('#include "qvcc/twin_invoke.h"')
            entries = []
            for i, (name, expression) in enumerate(zip(self.kernels, expressions)):
                lines.append(f'__device__ const auto __qvcc_twin_information_{i} = '
                             f'::qvcc::Twin<{expression}>::information;')
                entries.append(f'{{"{name}", &::qvcc::Twin<{expression}>::invoke, '
                               f'reinterpret_cast<const unsigned char*>(&__qvcc_twin_information_{i})}}')
            lines.append('__device__ const ::qvcc::TwinKernel __qvcc_twin_kernels[] = {' +
                         (', '.join(entries) if entries else '{nullptr, nullptr, nullptr}') + '};')
            lines.append(f'extern "C" __device__ const ::qvcc::TwinUnit __qvcc_twin_unit_{self.cuid} = '
                         f'{{{len(entries)}, __qvcc_twin_kernels}};')
        with open(path, 'w') as out:
            out.write('\n'.join(lines) + '\n')
        return path

    def device_ir(self, arch, source):
        ir = f'{self.base}-{arch}.ll'
        run([CLANG, '--cuda-device-only', f'--offload-arch={arch}', '-DQVCC_DEVICE', f'-D__CUDA_ARCH__={cuda_arch(arch)}'] +
            hip_flags(self.args, self.cuid) + device_library_flags() + ['-emit-llvm', '-S', source, '-o', ir],
            f'device compile of {self.source} for {arch}')
        with open(ir) as f:
            text = prepare_device_ir(f.read(), self.kernels)
        with open(ir, 'w') as f:
            f.write(text)
        return ir, text

    def device(self, arch, ir):
        """The code object for `arch`, with the twins' identification and
        variable table added to the back end's assembly (see fatbin.h)."""
        asm = f'{self.base}-{arch}.s'
        run([LLC, f'-mcpu={arch}', f'-O{self.args.opt if self.args.opt.isdigit() else 2}', ir, '-o', asm],
            f'code generation of {self.source} for {arch}')
        with open(asm) as f:
            text = add_twin_table(f.read(), self.twin_table_symbol(), self.variables,
                                  lambda kernel: self.kernel_id(arch, kernel))
        with open(asm, 'w') as f:
            f.write(text)
        obj = f'{self.base}-{arch}.o'
        run([LLVM_MC, '-triple=amdgcn-amd-amdhsa', f'-mcpu={arch}', '-filetype=obj', asm, '-o', obj],
            f'assembly of {self.source} for {arch}')
        return obj

    def twin_table_symbol(self):
        return f'__qvcc_twin_variables_{self.cuid}'

    def kernel_id(self, arch, kernel):
        """Tells a kernel's twin from others of the same code key."""
        return int(hashlib.sha1(f'{self.cuid}/{arch}/{kernel}'.encode()).hexdigest()[:16], 16)

    def twin(self, source):
        ir = self.base + '-twin.ll'
        # The device side of a CUDA compile, for the host: kernels and device
        # functions are emitted, host functions are not.
        # Twins stand for every architecture's code: they take the device
        # path of the lowest.
        arch = min(cuda_arch(arch) for arch in self.args.archs)
        cc1 = shlex.split(subprocess.run([CLANG, '-###', '--cuda-host-only', '-DQVCC_TWIN', f'-D__CUDA_ARCH__={arch}'] +
                                         hip_flags(self.args, self.cuid) + ['-emit-llvm', '-S', source, '-o', ir],
                                         stderr=subprocess.PIPE, text=True).stderr.strip().splitlines()[-1])
        at = cc1.index('-aux-triple')
        cc1[at + 1] = 'x86_64-pc-linux-gnu'
        cc1.insert(at + 2, '-fcuda-is-device')
        run(cc1, f'twin compile of {self.source}')
        with open(ir) as f:
            text = f.read()
        with open(ir, 'w') as f:
            f.write(prepare_twin_ir(text, self.source))
        bitcode = self.base + '-twin.bc'
        run([self.args.twin_tool, ir, bitcode] + self.variables, f'twin variable access of {self.source}')
        obj = self.base + '-twin.o'
        run([CLANG, '-c', f'-O{self.args.opt}', bitcode, '-o', obj], f'twin code generation of {self.source}')
        # Only the unit's twin table leaves the object: the twin's copies of
        # host-and-device functions and variables would clash with the host's.
        run([OBJCOPY, f'--keep-global-symbol=__qvcc_twin_unit_{self.cuid}', obj], 'twin symbol localization')
        return obj

    def fatbin(self, objects):
        path = self.base + '-fatbin.cpp'
        lines = ['#include "qvcc/fatbin.h"',
                 f'extern "C" const qvcc::TwinUnit __qvcc_twin_unit_{self.cuid};']
        images = []
        for i, (arch, obj) in enumerate(objects):
            symbol = f'__qvcc_image_{self.cuid}_{i}'
            lines.append(f'asm(".section .rodata\\n.balign 16\\n.globl {symbol}\\n.hidden {symbol}\\n{symbol}:\\n'
                         f'.incbin \\"{obj}\\"\\n.globl {symbol}_end\\n.hidden {symbol}_end\\n{symbol}_end:\\n'
                         f'.previous");')
            lines.append(f'extern "C" const unsigned char {symbol}[], {symbol}_end[];')
            ids = ', '.join(f'{self.kernel_id(arch, kernel):#x}ull' for kernel in self.kernels) or '0'
            lines.append(f'static const uint64_t {symbol}_kernel_ids[] = {{{ids}}};')
            images.append(f'{{"{arch}", {symbol}, {symbol}_end, {symbol}_kernel_ids}}')
        lines.append(f'static const qvcc::EmbeddedImage images[] = {{{", ".join(images)}}};')
        lines.append(f'extern "C" const qvcc::Fatbin {self.binary} = '
                     f'{{qvcc::fatbinMagic, {len(images)}, images, &__qvcc_twin_unit_{self.cuid}}};')
        lines.append(f'extern "C" __attribute__((visibility("hidden"))) void* {self.binary_handle} = nullptr;')
        with open(path, 'w') as out:
            out.write('\n'.join(lines) + '\n')
        obj = self.base + '-fatbin.o'
        run([CLANGXX, '-c', '-I', os.path.join(HERE, 'include'), path, '-o', obj], 'embedding the code objects')
        return obj


def resolve_unit_variables(text):
    """Points uses of unnamed-namespace variables at their definitions: the
    front end renames such a variable's definition with the unit's
    ".static." suffix but leaves uses emitted before it on an external
    declaration of the plain name, which nothing defines."""
    for name in re.findall(r'^@([\w.$]+) = external ', text, re.M):
        defined = re.search(r'^@(' + re.escape(name) + r'\.static\.[0-9a-f]+) = ', text, re.M)
        if defined:
            text = re.sub(r'^@' + re.escape(name) + r' = external [^\n]*\n', '', text, flags=re.M)
            text = re.sub(r'@' + re.escape(name) + r'(?![\w.$])', '@' + defined.group(1), text)
    return text


def prepare_device_ir(text, kernels):
    """Drops COMDAT groups (the runtime's loader takes no SHT_GROUP sections),
    names managed variables' initial values as their ".mi" objects and writes
    each kernel's launch bounds into its information object."""
    text = resolve_unit_variables(text)
    text = re.sub(r'\n\$[^\n]* = comdat any', '', text)
    text = re.sub(r',? comdat(\([^)\n]*\))?', '', text)
    text = re.sub(r'@([\w$]+)\.managed\b', r'@"\1.mi"', text)
    text = re.sub(r'@"([^"]+)\.managed"', r'@"\1.mi"', text)
    attributes = dict(re.findall(r'^attributes #(\d+) = \{([^\n]*)\}', text, re.M))
    for name in kernels:
        match = re.search(r'^define [^\n]*@"?' + re.escape(name) + r'"?\([^\n]*\) (?:[^\n]*?)#(\d+)', text, re.M)
        if not match:
            continue
        bounds = re.search(r'"amdgpu-flat-work-group-size"="\d+,(\d+)"', attributes.get(match.group(1), ''))
        if bounds:
            text = re.sub(r'^(@"' + re.escape(name) + r'\.ki" = [^\n]*?\{ )i64 \d+', r'\g<1>i64 ' + bounds.group(1),
                          text, count=1, flags=re.M)
    return text


GLOBAL_DEFINITION = re.compile(r'^@([\w.$]+|"[^"]+") = ([^\n]*?)\baddrspace\(([14])\) (?:externally_initialized )?'
                               r'(?:global|constant) ', re.M)


def device_variables(texts):
    """The device variables every architecture's code object holds (in
    global or constant memory), by name: the variables twins must find on
    the device. Compiler-made data (string literals, the unit id), kernel
    information and managed variables' initial values are left out."""
    common = None
    for text in texts:
        names = set()
        for name, qualifiers, _ in GLOBAL_DEFINITION.findall(text):
            name = name.strip('"')
            if 'private' in qualifiers.split() or name.startswith(('llvm.', '__hip_cuid_', '__qvcc_')) or \
                    name.endswith(('.ki', '.mi')):
                continue
            names.add(name)
        common = names if common is None else common & names
    return sorted(common or ())


KERNEL_DESCRIPTOR = re.compile(r'^\t\.amdhsa_kernel ("?)([^"\n]+)\1\n.*?^\t\.end_amdhsa_kernel\n', re.M | re.S)


def add_twin_table(asm, table, variables, kernel_id):
    """Follows each kernel descriptor with its id and the address of the
    code object's variable table, and adds the table: one address per
    variable, relocated by the runtime's linker wherever it places them."""
    count = 0

    def follow(match):
        nonlocal count
        count += 1
        return f'{match.group(0)}\t.quad {kernel_id(match.group(2)):#x}\n\t.quad {table}\n'

    asm = KERNEL_DESCRIPTOR.sub(follow, asm)
    if count == 0:
        return asm  # a unit of variables only: other units' kernels list them
    entries = ''.join(f'\t.quad "{name}"\n' for name in variables) or '\t.quad 0\n'
    return (asm + f'\n\t.section\t.rodata,"a",@progbits\n\t.p2align\t3\n\t.type\t{table},@object\n{table}:\n'
            f'{entries}\t.size\t{table}, {8 * max(len(variables), 1)}\n')


def prepare_twin_ir(text, source):
    """Gives shared variables one copy per thread, and so per work-group;
    makes every extern shared array the group's dynamic shared memory; keeps
    the unit's registration to the host object; refuses inline assembly."""
    text = resolve_unit_variables(text)
    if re.search(r'\bcall [^\n]*\basm\b', text):
        raise CompileError(f'{source}: inline assembly in device code is not supported by cuda-compile: '
                           'its kernels must also run as CPU twins')
    annotations = re.search(r'^@llvm\.global\.annotations = [^\n]*', text, re.M)
    shared = set()
    if annotations:
        for name, label in re.findall(r'\{ ptr (@[^,]+), ptr (@[^,]+),', annotations.group(0)):
            if re.search(r'^' + re.escape(label) + r' = [^\n]*c"qvcc\.shared\\00"', text, re.M):
                shared.add(name)
    for name in shared:
        text = re.sub(r'^(' + re.escape(name) + r' = (?:internal |dso_local |hidden )*)(global)', r'\1thread_local \2',
                      text, count=1, flags=re.M)
    dynamic = re.findall(r'^(@[\w.$"]+) = external (?:dso_local |local_unnamed_addr |unnamed_addr )*global \[0 x [^\n]*',
                         text, re.M)
    for name in dynamic:
        text = re.sub(r'^' + re.escape(name) + r' = external [^\n]*\n', '', text, flags=re.M)
        text = re.sub(re.escape(name) + r'(?![\w.$"])', '@__qvcc_dynamic_shared', text)
    if dynamic:
        text += '\n@__qvcc_dynamic_shared = external thread_local global [0 x i8], align 16\n'
    return text.replace('@__hip_cuid_', '@__qvcc_twin_cuid_')


def main(argv):
    args = parse_arguments(argv)
    build = os.path.abspath(args.build_dir)
    support = args.support_library or os.path.join(build, 'archive', 'libqvcc_support.a')
    runtime = args.runtime_library or os.path.join(build, 'lib', 'libquorvane.so')
    args.twin_tool = args.twin_tool or os.path.join(build, 'bin', 'qvcc_twin_variables')
    work = tempfile.mkdtemp(prefix='cuda-compile-', dir=os.path.dirname(os.path.abspath(args.output)))
    try:
        objects = []
        for source in args.files:
            if source.endswith('.cu'):
                unit = Unit(source, work, args)
                objects.append(unit.host())
                device_source = unit.epilogue('device')
                irs = [unit.device_ir(arch, device_source) for arch in args.archs]
                unit.variables = device_variables(text for _, text in irs)
                images = [(arch, unit.device(arch, ir)) for arch, (ir, _) in zip(args.archs, irs)]
                objects.append(unit.twin(unit.epilogue('twin')))
                objects.append(unit.fatbin(images))
            else:
                obj = os.path.join(work, os.path.basename(source) + '.o')
                run([CLANGXX, '-c', f'-std={args.std}', f'-O{args.opt}', '-I', os.path.join(TOP, 'include', 'cuda')] +
                    ['-I' + os.path.abspath(i) for i in args.includes] + ['-D' + d for d in args.defines] +
                    [source, '-o', obj], f'compile of {source}')
                objects.append(obj)
        # The objects do not depend on the runtime library, so further
        # programs differing only in it cost a link each.
        libraries = ['-L' + os.path.abspath(d) for d in args.library_dirs] + ['-l' + l for l in args.libraries]
        for library, program in [(runtime, args.output)] + args.also_link:
            runtime_dir = os.path.dirname(os.path.abspath(library))
            run([CLANGXX] + objects + libraries + [support, library, f'-Wl,-rpath,{runtime_dir}',
                                       f'-Wl,-rpath-link,{os.path.join(build, "sim", "lib")}', '-pthread', '-ldl',
                                       '-lm', '-o', program], f'link of {program}')
    except CompileError as error:
        sys.stderr.write(f'cuda-compile: {error}\n')
        return 1
    finally:
        if not args.keep:
            subprocess.run(['rm', '-rf', work])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
