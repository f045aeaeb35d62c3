// The stand-in OpenGL, EGL and GLX of an AMD driver (gl_standin.h).
#include "gl_standin.h"

#include <dlfcn.h>
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

// Gives each entry point C linkage and default visibility, so the runtime and dlsym find it by its
// plain name even if the library is built with hidden visibility.
#define QVGL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// GL enum values the code compares against; glArrayBuffer is the target every buffer carries, and
// qvglExport refuses an export whose requested target differs.
constexpr uint32_t glArrayBuffer = 0x8892;
constexpr uint32_t glTextureWidth = 0x1000;
constexpr uint32_t glTextureHeight = 0x1001;
constexpr uint32_t glTextureInternalFormat = 0x1003;
constexpr uint32_t glBufferSize = 0x8764;
constexpr uint32_t glVendor = 0x1F00;
// Memfd name of every object store; qvglOpenExports recognises exported descriptors by the link
// target "/memfd:qvgl-object", so the two must change together.
constexpr const char* objectFileName = "qvgl-object";

// One GL buffer or texture: a memfd holding its bytes, a shared mapping of that memfd handed out
// by qvglData, and for textures the level-0 size and format that texLevelParameter reports.
struct Object {
  int fd = -1;
  uint64_t size = 0;
  void* data = nullptr;
  bool texture = false;
  uint32_t target = 0;
  int32_t internalFormat = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Process-wide state shared by all threads and guarded by mutex; names come from nextName starting
// at 1, so 0 is free to signal a failed create.
struct Driver {
  std::mutex mutex;
  std::map<uint32_t, Object> objects;
  uint32_t nextName = 1;
  std::string vendor = "AMD";
  // What the next qvglExport does: a nonzero exportResult is returned before any argument is
  // checked, and exportOffset is written into every successful export.
  int exportResult = 0;
  uint64_t exportOffset = 0;
  /// The texture bound to each target.
  std::map<uint32_t, uint32_t> bound;
  // Written only by successful exports and read back by qvglLastExport.
  void* lastDisplay = nullptr;
  void* lastContext = nullptr;
};

Driver& driver() {
  static Driver* instance = new Driver();  // used until the process ends
  return *instance;
}

// Per-thread current context; the getters below answer only for the API that made it current, so
// an EGL context reads as null through the GLX getters and the reverse.
struct Current {
  int api = QVGL_NONE;
  void* display = nullptr;
  void* context = nullptr;
};
thread_local Current current;

// Drops any old mapping and maps the memfd again, MAP_SHARED so writes through it reach every
// descriptor an export dups; a size of 0 maps one byte because mmap refuses a zero length.
void mapStore(Object& object) {
  if (object.data) munmap(object.data, object.size ? object.size : 1);
  object.data = mmap(nullptr, object.size ? object.size : 1, PROT_READ | PROT_WRITE, MAP_SHARED, object.fd, 0);
}

// Gives the object a new memfd of object.size zero bytes and maps it, then files it under the next
// name; if memfd_create or ftruncate fails it returns 0 without using up a name.
uint32_t createObject(Object object) {
  object.fd = memfd_create(objectFileName, MFD_CLOEXEC);
  if (object.fd < 0 || ftruncate(object.fd, static_cast<off_t>(object.size)) != 0) return 0;
  mapStore(object);
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  const uint32_t name = d.nextName++;
  d.objects[name] = object;
  return name;
}

void* eglCurrentDisplay() { return current.api == QVGL_EGL ? current.display : nullptr; }
void* eglCurrentContext() { return current.api == QVGL_EGL ? current.context : nullptr; }
void* glxCurrentDisplay() { return current.api == QVGL_GLX ? current.display : nullptr; }
void* glxCurrentContext() { return current.api == QVGL_GLX ? current.context : nullptr; }

// Remembers the texture name bound per target; texLevelParameter reads it back.
void bindTexture(uint32_t target, uint32_t name) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  d.bound[target] = name;
}

void texLevelParameter(uint32_t target, int32_t level, uint32_t parameter, int32_t* value) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  // operator[] records name 0 for a target never bound; no object has name 0, so the lookup fails
  // and *value is left as the caller set it.
  auto found = d.objects.find(d.bound[target]);
  // Only level 0 of a texture answers; other levels, buffers and unbound targets leave *value
  // untouched.
  if (level != 0 || found == d.objects.end() || !found->second.texture) return;
  const Object& texture = found->second;
  if (parameter == glTextureWidth) *value = static_cast<int32_t>(texture.width);
  if (parameter == glTextureHeight) *value = static_cast<int32_t>(texture.height);
  if (parameter == glTextureInternalFormat) *value = texture.internalFormat;
}

// Reports the size the memfd was last truncated to, so after qvglResizeBuffer it gives the new
// size.
void namedBufferParameter(uint32_t name, uint32_t parameter, int64_t* value) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  auto found = d.objects.find(name);
  if (parameter == glBufferSize && found != d.objects.end()) *value = static_cast<int64_t>(found->second.size);
}

// Answers 1 for every attribute and always succeeds.
unsigned queryDisplayAttrib(void*, int32_t, intptr_t* value) {
  *value = 1;
  return 1;
}

const char* queryDeviceString(void*, int32_t) { return "/dev/dri/renderD128"; }

// Answers one value for attribute 0x8183, another for every other attribute, and always succeeds.
int queryRenderer(int attribute, unsigned* value) {
  *value = attribute == 0x8183 ? 0x1002 : 0x74a0;
  return 1;
}

// GL functions found the same way through both EGL and GLX; any other name gives null.
void* commonProcAddress(const char* name) {
  if (std::strcmp(name, "glBindTexture") == 0) return reinterpret_cast<void*>(&bindTexture);
  if (std::strcmp(name, "glGetTexLevelParameteriv") == 0) return reinterpret_cast<void*>(&texLevelParameter);
  if (std::strcmp(name, "glGetNamedBufferParameteri64v") == 0)
    return reinterpret_cast<void*>(&namedBufferParameter);
  return nullptr;
}

}  // namespace

// Answers only GL_VENDOR, and only while a context is current on this thread; the vendor is copied
// into a thread-local string so the pointer stays valid after the lock is released, until this
// thread calls again.
QVGL_EXPORT const char* glGetString(uint32_t name) {
  if (current.api == QVGL_NONE || name != glVendor) return nullptr;
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  static thread_local std::string answer;
  answer = d.vendor;
  return answer.c_str();
}

// EGL-only names are tried first, then the shared GL names.
QVGL_EXPORT void* eglGetProcAddress(const char* name) {
  if (std::strcmp(name, "eglGetCurrentDisplay") == 0) return reinterpret_cast<void*>(&eglCurrentDisplay);
  if (std::strcmp(name, "eglGetCurrentContext") == 0) return reinterpret_cast<void*>(&eglCurrentContext);
  if (std::strcmp(name, "eglQueryDisplayAttribEXT") == 0) return reinterpret_cast<void*>(&queryDisplayAttrib);
  if (std::strcmp(name, "eglQueryDeviceStringEXT") == 0) return reinterpret_cast<void*>(&queryDeviceString);
  return commonProcAddress(name);
}

QVGL_EXPORT void* glXGetProcAddress(const char* name) {
  if (std::strcmp(name, "glXGetCurrentDisplay") == 0) return reinterpret_cast<void*>(&glxCurrentDisplay);
  if (std::strcmp(name, "glXGetCurrentContext") == 0) return reinterpret_cast<void*>(&glxCurrentContext);
  if (std::strcmp(name, "glXQueryCurrentRendererIntegerMESA") == 0) return reinterpret_cast<void*>(&queryRenderer);
  return commonProcAddress(name);
}

// Replaces only the calling thread's state; other threads keep theirs.
QVGL_EXPORT void qvglMakeCurrent(int api, void* display, void* context) { current = {api, display, context}; }

QVGL_EXPORT void qvglSetVendor(const char* vendor) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  d.vendor = vendor;
}

// Every buffer gets glArrayBuffer as its target, so an export asking for any other target fails.
QVGL_EXPORT uint32_t qvglCreateBuffer(uint64_t size) {
  Object object;
  object.size = size;
  object.target = glArrayBuffer;
  return createObject(object);
}

QVGL_EXPORT uint32_t qvglCreateTexture(uint32_t target, int32_t internalFormat, uint32_t width, uint32_t height,
                                       uint64_t pitch) {
  Object object;
  // One row of pitch bytes per texel row, and one row for a zero height: pitch 128 and height 4
  // give 512 bytes.
  object.size = pitch * (height ? height : 1);
  object.texture = true;
  object.target = target;
  object.internalFormat = internalFormat;
  object.width = width;
  object.height = height;
  return createObject(object);
}

QVGL_EXPORT void qvglSetMetadata(uint32_t name, const uint32_t* words, uint32_t count) {
  using SetMetadata = int (*)(int, const void*, uint32_t);
  // Looked up once per process on the first call; if no such symbol exists the metadata is dropped
  // without error.
  static auto setMetadata = reinterpret_cast<SetMetadata>(dlsym(RTLD_DEFAULT, "qvsimSetGraphicsMetadata"));
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  // The count is in 32-bit words, so 10 words pass 40 bytes; an unknown name makes at() throw
  // std::out_of_range.
  if (setMetadata) setMetadata(d.objects.at(name).fd, words, count * 4);
}

QVGL_EXPORT void qvglResizeBuffer(uint32_t name, uint64_t size) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  Object& object = d.objects.at(name);
  // Truncating first means that on failure the old size and mapping stay; on growth the new bytes
  // read as zero.
  if (ftruncate(object.fd, static_cast<off_t>(size)) != 0) return;
  munmap(object.data, object.size ? object.size : 1);
  object.data = nullptr;
  object.size = size;
  mapStore(object);
}

// The pointer stays valid only until the object is resized or deleted, both of which unmap it.
QVGL_EXPORT void* qvglData(uint32_t name) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  return d.objects.at(name).data;
}

// Unknown names are ignored; descriptors that exports dup'd are separate and stay open.
QVGL_EXPORT void qvglDeleteObject(uint32_t name) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  auto found = d.objects.find(name);
  if (found == d.objects.end()) return;
  munmap(found->second.data, found->second.size ? found->second.size : 1);
  close(found->second.fd);
  d.objects.erase(found);
}

QVGL_EXPORT void qvglSetExportResult(int result) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  d.exportResult = result;
}

QVGL_EXPORT void qvglSetExportOffset(uint64_t offset) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  d.exportOffset = offset;
}

// Counts every open descriptor whose link names a qvgl-object memfd and subtracts one per live
// object for its own descriptor: two objects and one unclosed export give 3 - 2 = 1.
QVGL_EXPORT int qvglOpenExports(void) {
  int open = 0;
  if (DIR* directory = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(directory)) {
      char target[256];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      // readlink does not terminate the text, so one byte is kept for the terminator.
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = 0;
      if (std::strncmp(target, "/memfd:qvgl-object", 18) == 0) ++open;
    }
    closedir(directory);
  }
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  return open - static_cast<int>(d.objects.size());
}

// Reads input as three 32-bit words (version, target, object name) and output's first word as its
// version; on success it writes a fresh dup of the object's descriptor at byte 4 and the 64-bit
// exportOffset at byte 16, so each export hands the caller a new descriptor that qvglOpenExports
// counts until the caller closes it.
QVGL_EXPORT int qvglExport(void* display, void* context, void* input, void* output) {
  uint32_t in[3];
  std::memcpy(in, input, sizeof in);
  uint32_t version = 0;
  std::memcpy(&version, output, sizeof version);
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  if (d.exportResult != 0) return d.exportResult;
  // Checks run in a fixed order: version, display, context, object, then target, so the first
  // failing one decides the code.
  if (in[0] != 1 || version != 1) return 4;  // invalid version
  if (!display) return 5;
  if (!context) return 6;
  auto found = d.objects.find(in[2]);
  if (found == d.objects.end()) return 8;  // invalid object
  if (found->second.target != in[1]) return 7;  // invalid target
  const int32_t fd = dup(found->second.fd);
  std::memcpy(static_cast<char*>(output) + 4, &fd, sizeof fd);
  std::memcpy(static_cast<char*>(output) + 16, &d.exportOffset, sizeof d.exportOffset);
  d.lastDisplay = display;
  d.lastContext = context;
  return 0;
}

QVGL_EXPORT void qvglLastExport(void** display, void** context) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex);
  *display = d.lastDisplay;
  *context = d.lastContext;
}
