#!/usr/bin/env python3
"""cuda-compile: builds single-source CUDA programs for libquorvane.

    cuda-compile [options] files... [-L dir] [-l library] -o prog [--also-link library=prog2]

Each .cu file is compiled three ways with clang-22: the host code (kernels
become launch stubs that call the adapter library), the device code for
every requested AMDGPU architecture and the device code again for the host
as CPU twins that the simulated GPU runs. The units' device code is linked
per architecture, as relocatable device code is, into one code object with
kernel information objects and the twins' links to the device variables,
embedded in the program; their twins are linked likewise. qvcc_ir makes
every rewrite of the front end's IR. .cpp files are plain host C++.
With --cache-dir, the objects are kept there and taken again by a later
compile of the same sources with the same tools and options
(object_cache.py).
Test tooling: not installed.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile

import object_cache

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
LLVM_BIN = '/usr/lib/llvm-22/bin'
CLANG = os.path.join(LLVM_BIN, 'clang')
CLANGXX = os.path.join(LLVM_BIN, 'clang++')
LLC = os.path.join(LLVM_BIN, 'llc')
LLVM_MC = os.path.join(LLVM_BIN, 'llvm-mc')
CXXFILT = os.path.join(LLVM_BIN, 'llvm-cxxfilt')
OBJCOPY = os.path.join(LLVM_BIN, 'llvm-objcopy')
# clang's own linker (lld-22, beside it): a program or twin library links in
# about half the time the system's takes.
LINKER = '-fuse-ld=lld'
DEFAULT_ARCHS = 'gfx90a'
# Debian's AMD device libraries: the math library the device headers call.
DEVICE_BITCODE = '/usr/lib/x86_64-linux-gnu/amdgcn/bitcode'
DEVICE_LIBRARY_FILES = ['ocml.bc', 'oclc_finite_only_off.bc', 'oclc_daz_opt_off.bc', 'oclc_unsafe_math_off.bc',
                        'oclc_correctly_rounded_sqrt_on.bc', 'oclc_isa_version_900.bc']
CCMAP = os.path.join(TOP, 'runtime', 'context', 'ccmap.conf')


class CompileError(Exception):
    pass


# The front end's own refusal of an asm statement whose operand constraints
# AMDGPU lacks (PTX's "l", "f", "h", "d"); qvcc_ir refuses the statements
# that pass it, in the same words (rtc/tessacc/unsupported_device_code.cpp).
REFUSED_ASSEMBLY = re.compile(r"invalid (input|output) constraint '[^']*' in asm")
ASSEMBLY_REFUSAL = ('inline assembly in device code is not supported by cuda-compile: PTX assembly has no AMDGPU '
                    'form, and device code here is compiled from C++ alone')


def run(command, what, refuse_warnings=False):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        if REFUSED_ASSEMBLY.search(result.stderr):
            raise CompileError(f'{what} failed: {ASSEMBLY_REFUSAL}')
        raise CompileError(f'{what} failed')
    if result.stderr:
        sys.stderr.write(result.stderr)
        if refuse_warnings and 'warning:' in result.stderr:
            raise CompileError(f'{what} warned')
    return result.stdout


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog='cuda-compile', description=__doc__.split('\n')[0])
    parser.add_argument('files', nargs='+')
    parser.add_argument('-o', dest='output', required=True)
    parser.add_argument('-I', dest='includes', action='append', default=[])
    parser.add_argument('-D', dest='defines', action='append', default=[])
    parser.add_argument('-L', dest='library_dirs', action='append', default=[], help='a directory to search for -l')
    parser.add_argument('-l', dest='libraries', action='append', default=[], help='a library to link')
    parser.add_argument('--arch', default=DEFAULT_ARCHS, help='comma-separated AMDGPU architectures')
    parser.add_argument('--build-dir', default=os.environ.get('QVCC_BUILD_DIR', os.path.join(TOP, 'build')))
    parser.add_argument('--support-library', help='the adapter and twin library (default: in the build tree)')
    parser.add_argument('--ir-tool', help='qvcc_ir (default: in the build tree)')
    parser.add_argument('--runtime-library', help='library providing the CUDA API (default: libquorvane)')
    parser.add_argument('--also-link', action='append', default=[], metavar='LIBRARY=PROGRAM',
                        help='also link the same objects with another runtime library into another program')
    parser.add_argument('--keep', action='store_true', help='keep the intermediate files')
    parser.add_argument('--cache-dir', help='keep the compiled objects here, and take them again (object_cache.py)')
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
    args.depfiles = []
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


def dependency_options(args, work):
    """Front-end options that list the files it reads, system headers
    included, in a new dependency file of `work` (for the object cache; the
    driver's -MD does not reach a device-only compile); none without a
    cache."""
    if not args.cache_dir:
        return []
    path = os.path.join(work, f'dependencies-{len(args.depfiles)}.d')
    args.depfiles.append(path)
    options = ['-dependency-file', path, '-MT', 'objects', '-sys-header-deps']
    return [wrapped for option in options for wrapped in ('-Xclang', option)]


def cuda_arch(arch):
    """__CUDA_ARCH__ for an architecture: major x 100 + minor x 10 of the
    compute capability the runtime reports for it, which is the installed
    compute-capability map's entry, else the long compute capability
    (major x 100000 + minor x 1000 + stepping x 10 of the name)."""
    with open(CCMAP) as f:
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
    flags = []
    for name in DEVICE_LIBRARY_FILES:
        path = os.path.join(DEVICE_BITCODE, name)
        if not os.path.exists(path):
            raise CompileError(f'the device math library {path} is missing (scripts/setup installs it)')
        flags += ['-Xclang', '-mlink-builtin-bitcode', '-Xclang', path]
    return flags


def host_fuses_multiply_adds():
    """Whether this machine's processor has fused multiply-add instructions:
    twins fuse as the GPU does (see ir/multiply_add_fusion.h), in one
    instruction there, else through the C library's fma."""
    try:
        with open('/proc/cpuinfo') as f:
            return any(line.startswith('flags') and ' fma ' in line.rstrip('\n') + ' ' for line in f)
    except OSError:
        return False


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
        self.work = work
        self.base = os.path.join(work, f'{stem}-{self.cuid}')
        self.kernels = []  # mangled names, in registration order
        self.binary = None  # the embedded binary's symbol; none without kernels or device variables

    def read_registrations(self):
        """The host compile's IR, after reading the kernels and the
        embedded binary it registers."""
        ir = self.base + '-host.ll'
        run([CLANG, '--cuda-host-only'] + hip_flags(self.args, self.cuid) + dependency_options(self.args, self.work) +
            ['-emit-llvm', '-S', self.source, '-o', ir],
            f'host compile of {self.source}')
        for line in run([self.args.ir_tool, 'host', ir], f'reading the registrations of {self.source}').splitlines():
            kind, name = line.split(' ', 1)
            if kind == 'binary':
                self.binary = name
            else:
                self.kernels.append(name)
        return ir

    def host(self):
        ir = self.read_registrations()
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
        expressions, self.plain_names = [], demangled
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
                plain = self.plain_names[i].replace('"', '\\"')
                lines.append(f'static_assert(!::qvcc::takesFunctionPointer({expression}), "{self.source}: kernel '
                             f'{plain} takes a function pointer, which is not supported by cuda-compile: its kernels '
                             'must also run as CPU twins, which cannot call device code addresses");')
                lines.append(f'extern __device__ __attribute__((used, section(".AMDGPU.kinfo"))) const auto '
                             f'__qvcc_kernel_information_{i} __asm__("{name}.ki") = '
                             f'::qvcc::kernelInformation({expression});')
        else:
            lines.append('#include "qvcc/twin_invoke.h"')
            entries = []
            for i, (name, expression) in enumerate(zip(self.kernels, expressions)):
                lines.append(f'static __device__ const auto __qvcc_twin_information_{i} = '
                             f'::qvcc::Twin<{expression}>::information;')
                entries.append(f'{{"{name}", &::qvcc::Twin<{expression}>::invoke, '
                               f'reinterpret_cast<const unsigned char*>(&__qvcc_twin_information_{i}), 0u, '
                               f'&::qvcc::Twin<{expression}>::runItems}}')
            lines.append('static __device__ const ::qvcc::TwinKernel __qvcc_twin_kernels[] = {' +
                         (', '.join(entries) if entries else '{nullptr, nullptr, nullptr, 0u, nullptr}') + '};')
            lines.append(f'extern "C" __device__ const ::qvcc::TwinUnit __qvcc_twin_unit_{self.cuid} = '
                         f'{{{len(entries)}, __qvcc_twin_kernels}};')
        with open(path, 'w') as out:
            out.write('\n'.join(lines) + '\n')
        return path

    def device_ir(self, arch, source):
        ir = f'{self.base}-{arch}.ll'
        run([CLANG, '--cuda-device-only', f'--offload-arch={arch}', '-DQVCC_DEVICE', f'-D__CUDA_ARCH__={cuda_arch(arch)}'] +
            hip_flags(self.args, self.cuid) + device_library_flags() + dependency_options(self.args, self.work) +
            ['-emit-llvm', '-S', source, '-o', ir],
            f'device compile of {self.source} for {arch}')
        return ir

    def twin_ir(self, source):
        ir = self.base + '-twin.ll'
        # The device side of a CUDA compile, for the host: kernels and device
        # functions are emitted, host functions are not.
        # Twins stand for every architecture's code: they take the device
        # path of the lowest.
        arch = min(cuda_arch(arch) for arch in self.args.archs)
        # The host compile's front end, told that it compiles the device
        # side and that the host is the other target (the front end takes
        # the last -aux-triple, after the driver's amdgcn one).
        device_side = ['-fcuda-is-device', '-aux-triple', 'x86_64-pc-linux-gnu']
        if host_fuses_multiply_adds():
            device_side += ['-target-feature', '+fma']
        run([CLANG, '--cuda-host-only', '-DQVCC_TWIN', f'-D__CUDA_ARCH__={arch}'] + hip_flags(self.args, self.cuid) +
            [flag for option in device_side for flag in ('-Xclang', option)] +
            dependency_options(self.args, self.work) + ['-emit-llvm', '-S', source, '-o', ir],
            f'twin compile of {self.source}')
        return ir


class Program:
    """The device code of all units, linked per architecture as relocatable
    device code is, and their twins, linked likewise."""

    def __init__(self, units, work, args):
        self.units = units
        self.args = args
        self.work = work
        self.base = os.path.join(work, 'program')
        self.id = hashlib.sha1('/'.join(unit.cuid for unit in units).encode()).hexdigest()[:16]
        self.kernels = [kernel for unit in units for kernel in unit.kernels]

    def kernel_id(self, arch, kernel):
        """Tells a kernel's twin from others of the same code key."""
        return int(hashlib.sha1(f'{self.id}/{arch}/{kernel}'.encode()).hexdigest()[:16], 16)

    def twin_table_symbol(self):
        return f'__qvcc_twin_variables_{self.id}'

    def link_device(self, arch, device_sources):
        """The program's device module for `arch` and its device variables."""
        module, variables = f'{self.base}-{arch}.bc', f'{self.base}-{arch}.variables'
        inputs = [f'{unit.device_ir(arch, source)}={unit.source}' for unit, source in zip(self.units, device_sources)]
        run([self.args.ir_tool, 'device', module, variables] + inputs, f'device link for {arch}')
        with open(variables) as f:
            return module, set(f.read().split())

    def code_object(self, arch, module, variables):
        """The code object for `arch`, with the twins' identification and
        variable table added to the back end's assembly (see fatbin.h)."""
        asm = f'{self.base}-{arch}.s'
        # A back-end warning marks code the GPU would not run as written (a
        # shared-memory access it could not lower becomes a trap): refuse it.
        run([LLC, f'-mcpu={arch}', f'-O{self.args.opt if self.args.opt.isdigit() else 2}', module, '-o', asm],
            f'code generation for {arch}', refuse_warnings=True)
        with open(asm) as f:
            text = add_twin_table(f.read(), self.twin_table_symbol(), variables,
                                  lambda kernel: self.kernel_id(arch, kernel))
        with open(asm, 'w') as f:
            f.write(text)
        obj = f'{self.base}-{arch}.o'
        run([LLVM_MC, '-triple=amdgcn-amd-amdhsa', f'-mcpu={arch}', '-filetype=obj', asm, '-o', obj],
            f'assembly for {arch}')
        return obj

    def twins(self, variables):
        names = f'{self.base}-twin.variables'
        with open(names, 'w') as f:
            f.write(''.join(name + '\n' for name in variables))
        inputs = [f'{unit.twin_ir(unit.epilogue("twin"))}={unit.source}' for unit in self.units]
        module = self.base + '-twin.bc'
        run([self.args.ir_tool, 'twin', module, names] + inputs, 'twin link')
        obj = self.base + '-twin.o'
        run([CLANG, '-c', f'-O{self.args.opt}', module, '-o', obj], 'twin code generation')
        return obj

    def fatbin(self, images):
        """Each unit's embedded binary: the program's code objects, with the
        kernel ids of the unit's twins, and the unit's twins."""
        path = self.base + '-fatbin.cpp'
        lines = ['#include "qvcc/fatbin.h"']
        for i, (arch, obj) in enumerate(images):
            symbol = f'__qvcc_image_{self.id}_{i}'
            lines.append(f'asm(".section .rodata\\n.balign 16\\n.globl {symbol}\\n.hidden {symbol}\\n{symbol}:\\n'
                         f'.incbin \\"{obj}\\"\\n.globl {symbol}_end\\n.hidden {symbol}_end\\n{symbol}_end:\\n'
                         f'.previous");')
            lines.append(f'extern "C" const unsigned char {symbol}[], {symbol}_end[];')
        for unit in self.units:
            if unit.binary is None:
                continue
            lines.append(f'extern "C" const qvcc::TwinUnit __qvcc_twin_unit_{unit.cuid};')
            entries = []
            for i, (arch, _) in enumerate(images):
                symbol = f'__qvcc_image_{self.id}_{i}'
                ids = ', '.join(f'{self.kernel_id(arch, kernel):#x}ull' for kernel in unit.kernels) or '0'
                lines.append(f'static const uint64_t {unit.cuid}_{i}_kernel_ids[] = {{{ids}}};')
                entries.append(f'{{"{arch}", {symbol}, {symbol}_end, {unit.cuid}_{i}_kernel_ids}}')
            lines.append(f'static const qvcc::EmbeddedImage {unit.cuid}_images[] = {{{", ".join(entries)}}};')
            lines.append(f'extern "C" const qvcc::Fatbin {unit.binary} = '
                         f'{{qvcc::fatbinMagic, {len(images)}, {unit.cuid}_images, &__qvcc_twin_unit_{unit.cuid}}};')
            handle = unit.binary.replace('__hip_fatbin', '__hip_gpubin_handle', 1)
            lines.append(f'extern "C" __attribute__((visibility("hidden"))) void* {handle} = nullptr;')
        with open(path, 'w') as out:
            out.write('\n'.join(lines) + '\n')
        obj = self.base + '-fatbin.o'
        run([CLANGXX, '-c', '-I', os.path.join(HERE, 'include'), path, '-o', obj] +
            dependency_options(self.args, self.work), 'embedding the code objects')
        return obj

    def objects(self):
        """The program's device objects: the twins and the embedded code
        objects; none when no unit registers anything."""
        if not any(unit.binary for unit in self.units):
            return []
        device_sources = [unit.epilogue('device') for unit in self.units]
        modules, common = [], None
        for arch in self.args.archs:
            module, variables = self.link_device(arch, device_sources)
            modules.append(module)
            common = variables if common is None else common & variables
        variables = sorted(common or ())
        images = [(arch, self.code_object(arch, module, variables)) for arch, module in zip(self.args.archs, modules)]
        return [self.twins(variables), self.fatbin(images)]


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


def compile_objects(args, work):
    """The program's objects, in link order."""
    objects, units = [], []
    for source in args.files:
        if source.endswith('.cu'):
            unit = Unit(source, work, args)
            objects.append(unit.host())
            units.append(unit)
        else:
            obj = os.path.join(work, os.path.basename(source) + '.o')
            run([CLANGXX, '-c', f'-std={args.std}', f'-O{args.opt}', '-I', os.path.join(TOP, 'include', 'cuda')] +
                ['-I' + os.path.abspath(i) for i in args.includes] + ['-D' + d for d in args.defines] +
                dependency_options(args, work) + [source, '-o', obj], f'compile of {source}')
            objects.append(obj)
    if units:
        objects += Program(units, work, args).objects()
    return objects


def cache_recipe(args):
    """What the objects depend on besides the files the front ends read."""
    lines = [object_cache.tool_line(tool) for tool in (CLANG, CLANGXX, LLC, LLVM_MC, CXXFILT)]
    lines += [object_cache.tool_line(os.path.join(DEVICE_BITCODE, name)) for name in DEVICE_LIBRARY_FILES]
    ir_sources = os.path.join(HERE, 'ir')
    scripts = [os.path.abspath(__file__), object_cache.__file__, CCMAP]
    scripts += [os.path.join(ir_sources, name) for name in sorted(os.listdir(ir_sources))]
    lines += [object_cache.content_line(script) for script in scripts]
    lines.append(repr((args.archs, args.opt, args.std, [os.path.abspath(i) for i in args.includes], args.defines,
                       [os.path.abspath(source) for source in args.files], host_fuses_multiply_adds())))
    return lines


def main(argv):
    args = parse_arguments(argv)
    build = os.path.abspath(args.build_dir)
    support = args.support_library or os.path.join(build, 'archive', 'libqvcc_support.a')
    runtime = args.runtime_library or os.path.join(build, 'lib', 'libquorvane.so')
    args.ir_tool = args.ir_tool or os.path.join(build, 'bin', 'qvcc_ir')
    work = tempfile.mkdtemp(prefix='cuda-compile-', dir=os.path.dirname(os.path.abspath(args.output)))
    try:
        cache = object_cache.ObjectCache(args.cache_dir, cache_recipe(args)) if args.cache_dir else None
        objects = cache.fetch(work) if cache else None
        if objects is None:
            objects = compile_objects(args, work)
            if cache:
                cache.store(objects, args.depfiles, work)
        # The objects do not depend on the runtime library, so further
        # programs differing only in it cost a link each.
        library_dirs = ['-L' + os.path.abspath(d) for d in args.library_dirs]
        for library, program in [(runtime, args.output)] + args.also_link:
            runtime_dir = os.path.dirname(os.path.abspath(library))
            run([CLANGXX, LINKER] + objects + library_dirs + [support, library, f'-Wl,-rpath,{runtime_dir}',
                                       f'-Wl,-rpath-link,{os.path.join(build, "sim", "lib")}', '-lboost_context',
                                       '-pthread', '-ldl', '-lm'] + ['-l' + name for name in args.libraries] +
                ['-o', program], f'link of {program}')
    except CompileError as error:
        sys.stderr.write(f'cuda-compile: {error}\n')
        return 1
    finally:
        if not args.keep:
            subprocess.run(['rm', '-rf', work])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
