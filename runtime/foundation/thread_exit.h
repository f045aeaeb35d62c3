// Running a function when the calling thread ends, without a thread_local
// object of class type (whose guard every access would pay).
#pragma once

namespace quorvane {

/// This shared object's handle, which the C++ ABI calls __dso_handle. Named
/// apart because the compiler declares that name itself, with C++ linkage,
/// in a file that registers static destructors.
[[gnu::visibility("hidden")]] extern char libraryDsoHandle __asm__("__dso_handle");

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dsoHandle);

/// Calls `destructor(object)` when this thread ends; the library stays
/// loaded until it has run.
inline void atThreadExit(void (*destructor)(void*), void* object) {
  __cxa_thread_atexit(destructor, object, &libraryDsoHandle);
}

} // namespace quorvane
