// The link entry points: device code collected with JIT options, compiled
// and packed into one image that a module load takes.
#include <memory>
#include <vector>

#include <cuda.h>
#include <quorvane/export.h>

#include "code/modules/link_state.h"
#include "code/modules/whole_file.h"
#include "foundation/api_result_call.h"

namespace {

using quorvane::ApiError;
using quorvane::LinkState;

using veldo::cuda::driverCall;

// A null handle is refused here with its own message; any other handle is resolved to its
// LinkState by checkHandle. Every entry point except create and destroy reaches the state this
// way.
LinkState& stateOf(CUlinkState handle, const char* name) {
  if (!handle) throw ApiError(cudaErrorInvalidValue, "`%s` is null", name);
  return quorvane::checkHandle<LinkState>(handle, name);
}

// The builder exists from create until the first cuLinkComplete resets it, so a missing builder
// means the link is complete and further input is cudaErrorNotPermitted. A null data pointer is
// accepted only when size is 0.
void addInput(LinkState& state, const void* data, std::size_t size, unsigned numOptions, CUjit_option* options,
              void** optionValues) {
  if (!state.builder)
    throw ApiError(cudaErrorNotPermitted, "%s", "Cannot add input to link state after cuLinkComplete called.");
  if (!data && size != 0) throw ApiError(cudaErrorInvalidValue, "`%s` is null", "data");
  state.builder->addInput(data, size, numOptions, options, optionValues);
}

// The options are parsed before anything is allocated, so a parse failure leaves no state behind.
// The unique_ptr frees the state if constructing the builder throws. Ownership passes to the
// caller only at the final release, and cuLinkDestroy later deletes it.
CUresult linkCreate(unsigned numOptions, CUjit_option* options, void** optionValues, CUlinkState* stateOut) {
  return driverCall("cuLinkCreate", [&] {
    if (!stateOut) throw ApiError(cudaErrorInvalidValue, "`%s` is null", "stateOut");
    quorvane::JitOptions jitOptions;
    quorvane::parseJitOptions(jitOptions, numOptions, options, optionValues);
    auto state = std::make_unique<LinkState>();
    state->builder = std::make_unique<quorvane::LinkBuilder>(jitOptions);
    *stateOut = reinterpret_cast<CUlinkState>(state.release());
  });
}

CUresult linkAddData(CUlinkState state, void* data, size_t size, unsigned numOptions, CUjit_option* options,
                     void** optionValues) {
  return driverCall("cuLinkAddData", [&] {
    addInput(stateOf(state, "state"), data, size, numOptions, options, optionValues);
  });
}

// The handle is checked before the path. The file's bytes are read into a local vector and handed
// over exactly as cuLinkAddData would hand over caller memory.
CUresult linkAddFile(CUlinkState state, const char* path, unsigned numOptions, CUjit_option* options,
                     void** optionValues) {
  return driverCall("cuLinkAddFile", [&] {
    LinkState& link = stateOf(state, "state");
    if (!path) throw ApiError(cudaErrorInvalidValue, "`%s` is null", "path");
    std::vector<std::byte> bytes = quorvane::readWholeFile(path);
    addInput(link, bytes.data(), bytes.size(), numOptions, options, optionValues);
  });
}

} // namespace

extern "C" {

QUORVANE_EXPORT CUresult cuLinkCreate_v2(unsigned int numOptions, CUjit_option* options, void** optionValues,
                                         CUlinkState* stateOut) {
  return linkCreate(numOptions, options, optionValues, stateOut);
}

QUORVANE_EXPORT CUresult cuLinkCreate(unsigned int numOptions, CUjit_option* options, void** optionValues,
                                      CUlinkState* stateOut) {
  return linkCreate(numOptions, options, optionValues, stateOut);
}

// The _v2 and plain names share one body. The input type and the name argument are ignored, so
// every input goes to the builder the same way.
QUORVANE_EXPORT CUresult cuLinkAddData_v2(CUlinkState state, CUjitInputType, void* data, size_t size, const char*,
                                          unsigned int numOptions, CUjit_option* options, void** optionValues) {
  return linkAddData(state, data, size, numOptions, options, optionValues);
}

QUORVANE_EXPORT CUresult cuLinkAddData(CUlinkState state, CUjitInputType, void* data, size_t size, const char*,
                                       unsigned int numOptions, CUjit_option* options, void** optionValues) {
  return linkAddData(state, data, size, numOptions, options, optionValues);
}

QUORVANE_EXPORT CUresult cuLinkAddFile_v2(CUlinkState state, CUjitInputType, const char* path,
                                          unsigned int numOptions, CUjit_option* options, void** optionValues) {
  return linkAddFile(state, path, numOptions, options, optionValues);
}

QUORVANE_EXPORT CUresult cuLinkAddFile(CUlinkState state, CUjitInputType, const char* path, unsigned int numOptions,
                                       CUjit_option* options, void** optionValues) {
  return linkAddFile(state, path, numOptions, options, optionValues);
}

// Completion happens only once. The first call stores the image and drops the builder, and later
// calls return the same pointer and size. The pointer refers to the state's own image and stays
// valid until cuLinkDestroy. A null output is skipped.
QUORVANE_EXPORT CUresult cuLinkComplete(CUlinkState state, void** cubinOut, size_t* sizeOut) {
  return driverCall("cuLinkComplete", [&] {
    LinkState& link = stateOf(state, "state");
    if (link.builder) {
      link.image = link.builder->complete();
      // Delivers every input's logs.
      link.builder.reset();
    }
    // Output pointers are written only after completion succeeds, so a failed call leaves them
    // untouched.
    if (cubinOut) *cubinOut = link.image.data();
    if (sizeOut) *sizeOut = link.image.size();
  });
}

QUORVANE_EXPORT CUresult cuLinkDestroy(CUlinkState state) {
  // A null handle succeeds at once without entering driverCall.
  if (!state) return CUDA_SUCCESS;
  return driverCall("cuLinkDestroy", [&] {
    // Of two destroys of one state, the second is refused.
    if (!quorvane::retireHandle(state, quorvane::HandleKind::linkState))
      quorvane::refuseHandle("state", quorvane::HandleKind::linkState);
    // The delete runs only after retireHandle has accepted the handle, so a state is freed at most
    // once.
    delete reinterpret_cast<LinkState*>(state);
  });
}

} // extern "C"
