/*
 * Builds the mangled names that the copy and fill kernels are registered under; one kernel index
 * encodes both the access shape and the dimension count.
 */
#include "kernel_names.h"

#include "kernels/kernel_shapes.h"

namespace quorvane::devlib {
namespace {

std::string templateName(const AccessShape& shape, unsigned dimensions, unsigned waveSize, const char* parameters) {
  const unsigned singleRow = dimensions == 1 ? 1 : 0;
  const unsigned values[] = {shape.alignment, shape.accessBytes, shape.granularity, dimensions, 0,
                             singleRow, 1, blockStrideX(dimensions, waveSize), singleRow, 1};
  std::string name = "_ZN12_GLOBAL__N_16kernelI";
  // Each value becomes one unsigned literal template argument, written Lj<value>E.
  for (unsigned value : values) name += "Lj" + std::to_string(value) + "E";
  return name + "EEv" + parameters;
}

} // namespace

std::string copyKernelName(unsigned index, unsigned waveSize) {
  // The quotient picks the shape and the remainder plus one gives the dimension count, so
  // consecutive indices share a shape.
  return templateName(copyShapes[index / maxDimensions], index % maxDimensions + 1, waveSize, "NS_9ArgumentsE");
}

std::string fillKernelName(unsigned index, unsigned waveSize) {
  return templateName(fillShapes[index / maxDimensions], index % maxDimensions + 1, waveSize, "PSt4bytejmmmmm");
}

} // namespace quorvane::devlib
