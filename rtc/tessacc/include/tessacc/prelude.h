// What every program compiled at run time sees before its first line, as
// NVIDIA's runtime compiler provides it without an include: the device
// vocabulary (built-in variables, barriers, printf, __trap and the runtime
// API's device side) and assert.
#pragma once

#include <qvcc/cuda_device.h>

#include <assert.h>
