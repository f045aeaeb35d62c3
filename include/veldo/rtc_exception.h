// The exception of the runtime-compilation library.
//
// Inside libquorvane_rtc every failure is a veldo::RtcException; the entry
// points turn it into the result code they return. Applications that ask
// for it (VELDO_EXCEPTIONS bit 0) receive a copy and catch it as
// veldo::RtcException or std::exception, so the layout, the virtual
// operations and the type information belong to the exported interface.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace veldo {

class __attribute__((visibility("default"))) RtcException : public std::exception {
public:
  /// The API name is that of the call the thread is running, if any.
  RtcException(std::uint32_t code, std::string message);
  RtcException(std::uint32_t code, const char* message);
  RtcException(const RtcException& other);
  RtcException& operator=(const RtcException& other) = default;
  ~RtcException() override;

  /// "<apiName>: <message>, NVRTC error: \"<code text>\"", the API part only
  /// when there is an API name. Built once and cached.
  const char* what() const noexcept override;

  /// The result code the failure is reported with.
  std::uint32_t code;
  /// The export whose call raised it; empty outside a call.
  std::string apiName;
  std::string message;
  /// what()'s text once built; an exception belongs to one thread at a
  /// time, so nothing guards it.
  mutable std::string whatText;
};

} // namespace veldo
