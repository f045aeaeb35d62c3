"""A cache of the objects cuda-compile builds before it links, shared by build
directories: another build of the same program (a sanitizer's build of the
tree, a test that compiles it again) links the stored objects instead of
compiling the sources again.

An entry is found in two steps, as a compiler cache's direct mode does:
 - the recipe key hashes everything but the files the front end reads: the
   tools (path, size, time stamp), cuda-compile's own scripts and the sources
   of its IR rewriter, and the options, the sources named by absolute path
   (their units' ids derive from it);
 - the recipe's input list (<recipe>.inputs) names every file the front ends
   read, with its hash; the entry (a directory named after the hash of the
   recipe and that list) is taken only when each file still has that hash.
A changed header or a new system header version so leads to another entry,
never to a stale one. Entries and input lists are written under temporary
names and renamed, so concurrent builds see whole files or none.
"""
import hashlib
import os
import shutil
import tempfile

FORMAT = 'quorvane cuda-compile objects 1'


def file_hash(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            digest.update(block)
    return digest.hexdigest()


def tool_line(path):
    real = os.path.realpath(path)
    status = os.stat(real)
    return f'tool {real} {status.st_size} {int(status.st_mtime)}'


def content_line(path):
    return f'file {os.path.basename(path)} {file_hash(path)}'


def dependency_paths(depfile):
    """The prerequisites a make-style dependency file lists ("target: a b \\
    c"); None when a path holds a space, which this reading cannot tell."""
    with open(depfile) as f:
        text = f.read().replace('\\\n', ' ')
    if '\\ ' in text:
        return None
    _, _, prerequisites = text.partition(': ')
    return prerequisites.split()


class ObjectCache:
    def __init__(self, directory, recipe_lines):
        self.directory = directory
        self.recipe = hashlib.sha256('\n'.join([FORMAT] + recipe_lines).encode()).hexdigest()

    def _entry(self, inputs):
        return os.path.join(self.directory, hashlib.sha256(f'{self.recipe}\n{inputs}'.encode()).hexdigest())

    def fetch(self, work):
        """Copies a stored entry's objects into `work` and returns their
        paths, in link order; None on a miss."""
        try:
            with open(os.path.join(self.directory, self.recipe + '.inputs')) as f:
                inputs = f.read()
            for line in inputs.splitlines():
                digest, path = line.split(' ', 1)
                if not os.path.isfile(path) or file_hash(path) != digest:
                    return None
            entry = self._entry(inputs)
            with open(os.path.join(entry, 'objects')) as f:
                names = f.read().split()
            objects = []
            for index, name in enumerate(names):
                objects.append(os.path.join(work, name))
                shutil.copyfile(os.path.join(entry, str(index)), objects[-1])
            return objects
        except (OSError, ValueError):
            return None

    def store(self, objects, depfiles, generated_dir):
        """Stores the objects under the recipe, with the files the dependency
        files name but those generated in `generated_dir`, which derive from
        the sources and the scripts. A cache that cannot be written only
        costs the sharing."""
        paths = set()
        for depfile in depfiles:
            listed = dependency_paths(depfile)
            if listed is None:
                return
            paths.update(os.path.abspath(path) for path in listed)
        generated = os.path.abspath(generated_dir) + os.sep
        inputs = ''.join(f'{file_hash(path)} {path}\n' for path in sorted(paths) if not path.startswith(generated))
        entry = self._entry(inputs)
        try:
            os.makedirs(self.directory, exist_ok=True)
            temporary = tempfile.mkdtemp(prefix='.tmp-', dir=self.directory)
            for index, obj in enumerate(objects):
                shutil.copyfile(obj, os.path.join(temporary, str(index)))
            with open(os.path.join(temporary, 'objects'), 'w') as f:
                f.write(''.join(os.path.basename(obj) + '\n' for obj in objects))
            try:
                os.rename(temporary, entry)
            except OSError:  # another build stored the same entry meanwhile: either is whole
                shutil.rmtree(temporary, ignore_errors=True)
            # The entry before its input list, so that a list always finds its entry.
            with open(temporary + '.inputs', 'w') as f:
                f.write(inputs)
            os.replace(temporary + '.inputs', os.path.join(self.directory, self.recipe + '.inputs'))
        except OSError:
            pass
