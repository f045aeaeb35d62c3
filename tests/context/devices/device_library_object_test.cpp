// The object a device library file exports for the runtime to bind.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <quorvane/device_library.h>
#include <quorvane/library_context.h>

#include "build_tree.h"

namespace {

class DeviceLibraryObject : public ::testing::Test {
protected:
  void SetUp() override {
    // A device library finds libquorvane among the loaded objects, as when
    // the runtime loads it.
    ASSERT_NE(quorvane::LibraryContext::get(false), nullptr);
    handle = dlopen(quorvane::test::buildPath("lib/libquorvane_gfx90a.so").c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    object = static_cast<quorvane::DeviceLibraryBase*>(
        dlsym(handle, "__quorvane_device_library_object"));
    ASSERT_NE(object, nullptr) << "exported under its C name";
  }
  void TearDown() override {
    if (handle) dlclose(handle);
  }

  void* handle = nullptr;
  quorvane::DeviceLibraryBase* object = nullptr;
};

TEST_F(DeviceLibraryObject, IsADeviceLibraryOfTheRuntime) {
  // The library's type derives from the runtime's exported base.
  EXPECT_NE(dynamic_cast<quorvane::DeviceLibraryBase*>(object), nullptr);
  quorvane::TrapHandlerCode code = object->trapHandlerCode();
  // Words 1 and 3 are patched with the trap buffer's address.
  EXPECT_GE(code.size, 16u);
  EXPECT_EQ(code.size % 4, 0u);
}

TEST_F(DeviceLibraryObject, DeletingItStopsTheProcess) {
  EXPECT_DEATH(delete object, "A device library object must never be deleted.");
}

} // namespace
