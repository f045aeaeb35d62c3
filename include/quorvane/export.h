#pragma once

// Libraries build with hidden visibility; what applications, the sibling
// libraries or the tests reach by name is marked with QUORVANE_EXPORT.
#define QUORVANE_EXPORT __attribute__((visibility("default")))
