// A link: inputs collected with their options, then compiled and packed
// into one image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "code/modules/jit_options.h"
#include "foundation/handle_store.h"

namespace quorvane {

struct LinkInput {
  LinkInput(std::vector<std::byte> data, const JitOptions& options) : data(std::move(data)), options(options) {}
  LinkInput(const LinkInput&) = delete;
  LinkInput& operator=(const LinkInput&) = delete;

  std::vector<std::byte> data;
  /// The link's options updated with the input's own.
  JitOptions options;
  /// Delivered into the buffers `options` names when the input goes.
  JitLogs logs{&options};
};

class LinkBuilder {
public:
  explicit LinkBuilder(const JitOptions& options) : options_(options) {}

  /// Copies `size` bytes of `data` and the input's options.
  void addInput(const void* data, std::uint64_t size, unsigned count, CUjit_option* options, void** optionValues);
  /// Compiles the inputs and packs them; code 218 when IR fails to compile
  /// (the builder stays, with the tools' output in that input's error log).
  std::vector<std::byte> complete();

private:
  JitOptions options_;
  std::deque<LinkInput> inputs_;
};

struct LinkState : HandleObject<HandleKind::linkState> {
  /// Null once the link completed.
  std::unique_ptr<LinkBuilder> builder;
  std::vector<std::byte> image;
};

} // namespace quorvane
