#include "header_overlay.h"

#include <cstdio>
#include <span>
#include <system_error>

#include "standard_header_names.h"

namespace quorvane::rtc {
namespace fs = std::filesystem;

namespace {

std::span<const std::byte> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

/// `text` as the inside of a double-quoted YAML scalar.
std::string yamlEscaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

} // namespace

std::string prependLineDirective(std::string_view name, std::string_view text) {
  std::string result = "#line 1 \"";
  for (char c : name) {
    if (c == '\\' || c == '"') result += '\\';
    result += c;
  }
  result += "\"\n";
  result += text;
  return result;
}

std::string mountedName(std::string_view includeName) {
  std::vector<std::string_view> steps;
  while (!includeName.empty()) {
    std::size_t end = includeName.find('/');
    std::string_view step = includeName.substr(0, end);
    includeName = end == std::string_view::npos ? std::string_view() : includeName.substr(end + 1);
    if (step.empty() || step == ".") continue;
    if (step != "..") {
      steps.push_back(step);
    } else if (steps.empty()) {
      return {};
    } else {
      steps.pop_back();
    }
  }
  std::string name;
  for (std::string_view step : steps) {
    if (!name.empty()) name += '/';
    name += step;
  }
  return name;
}

HeaderOverlay::HeaderOverlay(const std::map<std::string, std::string>& headers, const fs::path& installedHeaders) {
  std::vector<std::pair<std::string, fs::path>> mounts;
  for (const auto& [includeName, text] : headers) {
    if (isStandardHeaderName(includeName)) continue;
    std::string name = mountedName(includeName);
    if (name.empty()) continue;
    // A status failure other than "not found" is the file system's error.
    if (fs::exists(fs::status(installedHeaders / name))) continue;
    std::string contents = prependLineDirective(includeName, text);
    mounted_.push_back({TemporaryFile("nvrtc", bytesOf(contents)), includeName});
    mounts.emplace_back(std::move(name), mounted_.back().file.getPath());
  }
  std::string overlay = overlayText(mounts);
  mounted_.push_back({TemporaryFile("nvrtc", bytesOf(overlay)), std::string()});
}

std::string HeaderOverlay::overlayText(const std::vector<std::pair<std::string, fs::path>>& mounts) {
  std::string text = "version: 0\nroots:";
  if (mounts.empty()) return text + " []\n";
  text += "\n  - name: \"/\"\n    type: directory\n    contents:\n";
  for (const auto& [name, file] : mounts) {
    std::string mountPath = std::string(relativeIncludeMount + 1) + name;
    text += "      - name: \"" + yamlEscaped(mountPath) + "\"\n        type: file\n        external-contents: \"" +
            yamlEscaped(file.string()) + "\"\n";
  }
  return text;
}

} // namespace quorvane::rtc
