#include "rtc_options.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nvrtc.h>
#include <quorvane/compute_capability_map.h>
#include <quorvane/library_context.h>
#include <veldo/rtc_exception.h>

namespace quorvane::rtc {
namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view archNames[] = {"-arch", "--gpu-architecture"};
constexpr std::string_view defaultDeviceNames[] = {"-default-device", "--device-as-default-execution-space"};
constexpr std::string_view dltoNames[] = {"-dlto", "--dlink-time-opt"};
/// NVIDIA's diagnostics and source-embedding switches: nothing here to change.
constexpr std::string_view ignoredFlagNames[] = {"-brief-diag", "--brief-diagnostics", "-no-source-include",
                                    "--no-source-include"};
/// Boolean settings of NVIDIA's front end that clang's has no counterpart
/// of; the value is still checked.
constexpr std::string_view ignoredBooleanNames[] = {"-modify-stack-limit",     "--modify-stack-limit",
                                       "-builtin-move-forward",   "--builtin-move-forward",
                                       "-builtin-initializer-list", "--builtin-initializer-list"};

[[noreturn]] void refuse(std::string message) {
  throw veldo::RtcException(NVRTC_ERROR_INVALID_OPTION, std::move(message));
}

bool isFlag(std::string_view option, Names names) {
  for (std::string_view name : names)
    if (option == name) return true;
  return false;
}

/// Walks the option array; a value option may take the next element.
class OptionCursor {
public:
  OptionCursor(int count, const char* const* options) : count_(count), options_(options) {}

  bool done() const { return index_ >= count_; }
  std::string_view current() const { return options_[index_]; }
  const char* pointer() const { return options_[index_]; }
  void next() { ++index_; }

  /// The value when the current option is one of `names`, as NAME VALUE or
  /// NAME=VALUE; code 5 when the value element is missing.
  std::optional<std::string_view> value(Names names) {
    std::string_view option = current();
    for (std::string_view name : names) {
      if (option == name) {
        if (index_ + 1 >= count_) refuse("Expected value after argument " + std::string(name) + ".");
        return options_[++index_];
      }
      if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=')
        return option.substr(name.size() + 1);
    }
    return std::nullopt;
  }

  /// The name of `names` the current option starts with (for messages).
  std::string_view matchedName(std::string_view option, Names names) const {
    for (std::string_view name : names)
      if (option.starts_with(name) && (option.size() == name.size() || option[name.size()] == '='))
        return name;
    return option;
  }

private:
  int count_;
  const char* const* options_;
  int index_ = 0;
};

enum class ArchitectureForm { amd, nvidia, nvidiaOutOfRange };

/// Whether `arch` is `prefix` followed by the decimal number of an NVIDIA
/// architecture (`number`). Other forms, and the number 0, stand for AMD
/// names. A number past 32 bits names no architecture the map could place.
ArchitectureForm classifyArchitecture(std::string_view arch, std::string_view prefix, std::uint32_t& number) {
  if (!arch.starts_with(prefix) || arch.size() == prefix.size()) return ArchitectureForm::amd;
  std::uint64_t value = 0;
  bool overflow = false;
  for (char digit : arch.substr(prefix.size())) {
    if (digit < '0' || digit > '9') return ArchitectureForm::amd;
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      overflow = true;
      value = 0;
    }
  }
  if (overflow) return ArchitectureForm::nvidiaOutOfRange;
  if (value == 0) return ArchitectureForm::amd;
  number = static_cast<std::uint32_t>(value);
  return ArchitectureForm::nvidia;
}

[[noreturn]] void refuseNvidiaArchitecture(std::string_view arch) {
  refuse("Asked to build for NVIDIA architecture: " + std::string(arch) +
         ".\nEither alter RTC compiler flags to pass an AMD architecture directly, or provide a "
         "compute-capability map to determine which AMD architecture this should be interpreted as.");
}

/// Replaces an NVIDIA architecture name (sm_N, then compute_N) by the AMD
/// architecture the compute-capability map gives it; `given` is the value
/// as passed, for the message.
void mapNvidiaArchitecture(std::string& arch, std::string_view given) {
  for (std::string_view prefix : {std::string_view("sm_"), std::string_view("compute_")}) {
    std::uint32_t number = 0;
    ArchitectureForm form = classifyArchitecture(arch, prefix, number);
    if (form == ArchitectureForm::amd) continue;
    if (form == ArchitectureForm::nvidiaOutOfRange) refuseNvidiaArchitecture(given);
    std::string mapped = (*LibraryContext::get(true)->getComputeCapabilityMap())[number];
    if (mapped.empty()) refuseNvidiaArchitecture(given);
    arch = std::move(mapped);
  }
}

} // namespace

RtcOptions parseRtcOptions(int count, const char* const* options) {
  RtcOptions result;
  result.optLevel = 3;
  for (OptionCursor cursor(count, options); !cursor.done(); cursor.next()) {
    std::string_view option = cursor.current();
    if (std::optional<std::string_view> arch = cursor.value(archNames)) {
      result.arch = *arch;
      mapNvidiaArchitecture(result.arch, *arch);
    } else if (isFlag(option, defaultDeviceNames)) {
      result.defaultDevice = true;
    } else if (isFlag(option, dltoNames)) {
      result.dlto = true;
    } else if (isFlag(option, ignoredFlagNames)) {
      // Accepted, no effect.
    } else if (std::optional<std::string_view> value = cursor.value(ignoredBooleanNames)) {
      if (*value != "true" && *value != "false")
        refuse("Expected true or false for flag " + std::string(cursor.matchedName(option, ignoredBooleanNames)) +
               ", not \"" + std::string(*value) + "\".");
    } else {
      result.passthrough.push_back(cursor.pointer());
    }
  }
  return result;
}

} // namespace quorvane::rtc
