// The NVRTC exports. Each dispatched export checks its arguments and runs
// its body inside runRtcApiCall; nvrtcGetErrorString, nvrtcVersion and
// nvrtcDestroyProgram answer directly.
#include <cstring>
#include <map>
#include <string>

#include <cuda_runtime_api.h>
#include <nvrtc.h>
#include <veldo/rtc_exception.h>

#include "program_results.h"
#include "rtc_api_call.h"
#include "rtc_error_strings.h"
#include "rtc_program.h"

// C linkage keeps the NVRTC names unmangled, and default visibility exports them even when the
// library hides its symbols by default.
#define NVRTC_EXPORT extern "C" __attribute__((visibility("default")))

namespace quorvane::rtc {
namespace {

/// Code 3 with `message` when `failed`.
void check(bool failed, const char* message) {
  if (failed) throw veldo::RtcException(NVRTC_ERROR_INVALID_INPUT, message);
}

std::map<std::string, std::string> headerMap(int count, const char* const* headers, const char* const* includeNames) {
  std::map<std::string, std::string> map;
  // A count of 0 or less ignores both arrays, even if they are null.
  if (count <= 0) return map;
  check(headers == nullptr, "numHeaders && !headers");
  check(includeNames == nullptr, "numHeaders && !includeNames");
  // Every entry is checked before any is inserted, so a bad entry later in the arrays is reported
  // ahead of a duplicate earlier on.
  for (int i = 0; i < count; ++i) {
    check(headers[i] == nullptr, "headers contains nullptr");
    check(includeNames[i] == nullptr, "includeNames contains nullptr");
    check(*includeNames[i] == '\0', "includeNames contains an empty string");
  }
  // emplace keeps the first text for a name, so a repeated include name is refused rather than
  // overwritten. Names compare as whole strings, so a.h and ./a.h are separate entries.
  for (int i = 0; i < count; ++i)
    if (!map.emplace(includeNames[i], headers[i]).second)
      throw veldo::RtcException(NVRTC_ERROR_INVALID_INPUT,
                                std::string("headers contains \"") + includeNames[i] + "\" multiple times");
  return map;
}

/// The body of the size getters: `size` of what ensureCompiled lets out.
template <typename Size> void writeSize(size_t* out, const char* outName, Size&& size) {
  // The pointer is checked before size runs, so a null pointer is reported even for a program that
  // has not been compiled.
  check(out == nullptr, outName);
  *out = size();
}

// No terminator is written: the buffer needs exactly the size that the matching Size getter
// reported.
void copyBytes(char* out, const std::vector<std::byte>& bytes) { std::memcpy(out, bytes.data(), bytes.size()); }

// Copies the terminating null too, which is why the text Size getters add 1.
void copyText(char* out, const std::string& text) { std::memcpy(out, text.c_str(), text.size() + 1); }

} // namespace
} // namespace quorvane::rtc

namespace rtc = quorvane::rtc;

NVRTC_EXPORT const char* nvrtcGetErrorString(nvrtcResult result) {
  return rtc::rtcErrorString(static_cast<std::uint32_t>(result));
}

NVRTC_EXPORT nvrtcResult nvrtcVersion(int* major, int* minor) {
  int version = 0;
  cudaRuntimeGetVersion(&version);
  // The runtime version encodes major x 1000 + minor x 10, so 12040 gives 12 and 4. Either pointer
  // may be null, in which case it is skipped.
  if (major) *major = version / 1000;
  if (minor) *minor = version % 1000 / 10;
  return NVRTC_SUCCESS;
}

NVRTC_EXPORT nvrtcResult nvrtcCreateProgram(nvrtcProgram* prog, const char* src, const char* name, int numHeaders,
                                            const char* const* headers, const char* const* includeNames) {
  return rtc::runRtcApiCall("nvrtcCreateProgram", [&] {
    rtc::check(prog == nullptr, "prog == nullptr");
    rtc::check(src == nullptr, "src == nullptr");
    // Headers are parsed before the program is allocated, so a rejected header leaves *prog
    // unwritten with nothing to free; a null name becomes default_program.
    std::map<std::string, std::string> headerTexts = rtc::headerMap(numHeaders, headers, includeNames);
    *prog = new _nvrtcProgram(src, std::move(headerTexts), name ? name : "default_program");
  });
}

NVRTC_EXPORT nvrtcResult nvrtcDestroyProgram(nvrtcProgram* prog) {
  // A null handle pointer or a null program is a no-op that succeeds.
  if (prog == nullptr || *prog == nullptr) return NVRTC_SUCCESS;
  // Retiring first: of two threads destroying one program, one deletes it.
  if (!quorvane::retireHandle(*prog, quorvane::HandleKind::rtcProgram)) return NVRTC_ERROR_INVALID_PROGRAM;
  delete *prog;
  *prog = nullptr;
  return NVRTC_SUCCESS;
}

NVRTC_EXPORT nvrtcResult nvrtcCompileProgram(nvrtcProgram prog, int numOptions, const char* const* options) {
  return rtc::runRtcApiCall("nvrtcCompileProgram", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    // The options array is read only when numOptions is positive, so a null array with no options
    // is accepted.
    if (numOptions > 0) {
      rtc::check(options == nullptr, "numOptions && !options");
      for (int i = 0; i < numOptions; ++i) rtc::check(options[i] == nullptr, "options contains nullptr");
    }
    program.compile(rtc::translateOptions(program, numOptions, options));
    rtc::ensureCompiled(program, 0);
  });
}

NVRTC_EXPORT nvrtcResult nvrtcAddNameExpression(nvrtcProgram prog, const char* const name_expression) {
  return rtc::runRtcApiCall("nvrtcAddNameExpression", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    rtc::check(name_expression == nullptr, "name_expression == nullptr");
    // The definitions for the expressions are built into the compiled source, so an expression
    // added after compiling could never receive a symbol.
    if (program.isCompiled())
      throw veldo::RtcException(NVRTC_ERROR_NO_NAME_EXPRESSIONS_AFTER_COMPILATION,
                                "Cannot add name expression after compilation.");
    // Adding the same expression again keeps a single entry, and its lowered name stays empty
    // until compilation resolves it.
    program.nameExpressions.emplace(name_expression, std::string());
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetLoweredName(nvrtcProgram prog, const char* const name_expression,
                                             const char** lowered_name) {
  return rtc::runRtcApiCall("nvrtcGetLoweredName", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    rtc::check(name_expression == nullptr, "name_expression == nullptr");
    rtc::check(lowered_name == nullptr, "lowered_name == nullptr");
    rtc::ensureCompiled(program, NVRTC_ERROR_NO_LOWERED_NAMES_BEFORE_COMPILATION);
    // The lookup is by exact text, so the expression must be spelled exactly as it was added.
    auto entry = program.nameExpressions.find(name_expression);
    if (entry == program.nameExpressions.end())
      throw veldo::RtcException(NVRTC_ERROR_NAME_EXPRESSION_NOT_VALID,
                                std::string("Name expression \"") + name_expression +
                                    "\" given to nvrtcGetLoweredName but not nvrtcAddNameExpression.");
    // Empty only when resolving the names failed: an empty name is no symbol.
    if (entry->second.empty())
      throw veldo::RtcException(NVRTC_ERROR_NAME_EXPRESSION_NOT_VALID,
                                std::string("Name expression \"") + name_expression +
                                    "\" was not resolved when the program was compiled.");
    *lowered_name = entry->second.c_str();
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetCUBINSize(nvrtcProgram prog, size_t* cubinSizeRet) {
  return rtc::runRtcApiCall("nvrtcGetCUBINSize", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    rtc::writeSize(cubinSizeRet, "cubinSizeRet == nullptr", [&] {
      rtc::ensureCompiled(program, NVRTC_ERROR_INVALID_INPUT);
      // This is the size of the machine-code bytes, which nvrtcGetCUBIN copies whole.
      return program.machineCodeResult.bytes.size();
    });
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetCUBIN(nvrtcProgram prog, char* cubin) {
  return rtc::runRtcApiCall("nvrtcGetCUBIN", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    rtc::check(cubin == nullptr, "cubin == nullptr");
    rtc::ensureCompiled(program, NVRTC_ERROR_INVALID_INPUT);
    rtc::copyBytes(cubin, program.machineCodeResult.bytes);
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetLTOIRSize(nvrtcProgram prog, size_t* LTOIRSizeRet) {
  return rtc::runRtcApiCall("nvrtcGetLTOIRSize", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    rtc::writeSize(LTOIRSizeRet, "LTOIRSizeRet == nullptr", [&] {
      rtc::ensureCompiled(program, NVRTC_ERROR_INVALID_INPUT);
      // The LTO IR is the content of bitcodeResult.
      return program.bitcodeResult.bytes.size();
    });
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetLTOIR(nvrtcProgram prog, char* LTOIR) {
  return rtc::runRtcApiCall("nvrtcGetLTOIR", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    rtc::check(LTOIR == nullptr, "LTOIR == nullptr");
    rtc::ensureCompiled(program, NVRTC_ERROR_INVALID_INPUT);
    rtc::copyBytes(LTOIR, program.bitcodeResult.bytes);
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetPTXSize(nvrtcProgram prog, size_t* ptxSizeRet) {
  return rtc::runRtcApiCall("nvrtcGetPTXSize", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    rtc::writeSize(ptxSizeRet, "ptxSizeRet == nullptr", [&] {
      rtc::ensureCompiled(program, NVRTC_ERROR_INVALID_INPUT);
      // The PTX text is built again on each call; the extra 1 is for the null that copyText adds.
      return rtc::buildPtxText(program).size() + 1;
    });
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetPTX(nvrtcProgram prog, char* ptx) {
  return rtc::runRtcApiCall("nvrtcGetPTX", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    rtc::check(ptx == nullptr, "ptx == nullptr");
    rtc::ensureCompiled(program, NVRTC_ERROR_INVALID_INPUT);
    // The buffer must hold the size that nvrtcGetPTXSize reported, since the text is built afresh
    // here.
    rtc::copyText(ptx, rtc::buildPtxText(program));
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetProgramLogSize(nvrtcProgram prog, size_t* logSizeRet) {
  return rtc::runRtcApiCall("nvrtcGetProgramLogSize", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    // There is no ensureCompiled here, so the log can be requested before compiling or after a
    // failed compile.
    rtc::writeSize(logSizeRet, "logSizeRet == nullptr", [&] { return rtc::buildProgramLog(program).size() + 1; });
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetProgramLog(nvrtcProgram prog, char* log) {
  return rtc::runRtcApiCall("nvrtcGetProgramLog", [&] {
    rtc::RtcProgram& program = rtc::checkProgram(prog);
    rtc::check(log == nullptr, "log == nullptr");
    rtc::copyText(log, rtc::buildProgramLog(program));
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetNumSupportedArchs(int* numArchs) {
  return rtc::runRtcApiCall("nvrtcGetNumSupportedArchs", [&] {
    rtc::check(numArchs == nullptr, "numArchs == nullptr");
    *numArchs = static_cast<int>(rtc::getSupportedArchList().size());
  });
}

NVRTC_EXPORT nvrtcResult nvrtcGetSupportedArchs(int* supportedArchs) {
  return rtc::runRtcApiCall("nvrtcGetSupportedArchs", [&] {
    rtc::check(supportedArchs == nullptr, "supportedArchs == nullptr");
    // The caller's array must hold as many ints as nvrtcGetNumSupportedArchs reported, because the
    // list is fetched again here.
    std::vector<std::uint32_t> list = rtc::getSupportedArchList();
    for (std::size_t i = 0; i < list.size(); ++i) supportedArchs[i] = static_cast<int>(list[i]);
  });
}
