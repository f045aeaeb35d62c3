#include "header_overlay.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <system_error>
#include <unordered_map>

#include "line_directive.h"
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

/// How many levels above its starting directory a relative name's ".."
/// steps reach.
std::size_t climbOf(std::string_view name) {
  long level = 0, lowest = 0;
  while (!name.empty()) {
    std::size_t end = name.find('/');
    std::string_view step = name.substr(0, end);
    name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
    if (step.empty() || step == ".") continue;
    level += step == ".." ? -1 : 1;
    lowest = std::min(lowest, level);
  }
  return static_cast<std::size_t>(-lowest);
}

[[noreturn]] void refuse(std::string_view includeName, const std::string& reason) {
  throw UnmountableHeader("error: header \"" + std::string(includeName) + "\" cannot be mounted at its include name: " +
                          reason);
}

/// Every directory above `path`, the root excluded.
std::vector<std::string> directoriesAbove(const std::string& path) {
  std::vector<std::string> directories;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    directories.push_back(path.substr(0, slash));
  return directories;
}

/// Refuses plans in which one path would be two different headers, or a
/// header and a directory; drops the second mount of a path that two names
/// reach with the same text.
void checkDistinctPaths(std::vector<HeaderMountPlan::Mount>& mounts, const std::string& includeDirectory) {
  std::unordered_map<std::string, std::string_view> fileNames, directoryNames;
  for (const std::string& directory : directoriesAbove(includeDirectory))
    directoryNames.emplace(directory, std::string_view());
  for (const HeaderMountPlan::Mount& mount : mounts)
    for (std::string& directory : directoriesAbove(mount.path)) directoryNames.emplace(std::move(directory), mount.includeName);
  std::vector<HeaderMountPlan::Mount> distinct;
  for (const HeaderMountPlan::Mount& mount : mounts) {
    if (auto below = directoryNames.find(mount.path); below != directoryNames.end())
      refuse(mount.includeName, below->second.empty()
                                    ? "it names a directory of the compile's include path"
                                    : "header \"" + std::string(below->second) + "\" lies below it");
    auto [same, added] = fileNames.emplace(mount.path, mount.includeName);
    if (added) {
      distinct.push_back(mount);
      continue;
    }
    auto first = std::find_if(distinct.begin(), distinct.end(), [&](const auto& m) { return m.path == mount.path; });
    if (first->text != mount.text)
      refuse(mount.includeName, "header \"" + std::string(same->second) + "\" names the same file");
  }
  mounts = std::move(distinct);
}

} // namespace

HeaderMountPlan::HeaderMountPlan(const std::map<std::string, std::string>& headers, const fs::path& installedHeaders) {
  std::size_t depth = 0;
  for (const auto& [includeName, text] : headers)
    if (!includeName.starts_with('/')) depth = std::max(depth, climbOf(includeName));
  includeDirectory_ = std::string(relativeIncludeRoot) + "/";
  for (std::size_t i = 0; i < depth; ++i) includeDirectory_ += "_/";

  for (const auto& [includeName, text] : headers) {
    const bool relative = !includeName.starts_with('/');
    std::string path = fs::path(relative ? includeDirectory_ + includeName : includeName).lexically_normal().string();
    if (path.ends_with('/')) refuse(includeName, "it names a directory, not a file");
    // Only a name that stays in the include directory can be one the
    // driver finds among its own headers.
    if (relative && climbOf(includeName) == 0) {
      std::string_view below = std::string_view(path).substr(includeDirectory_.size());
      if (isStandardHeaderName(below)) continue;
      // A status failure other than "not found" is the file system's error.
      if (fs::exists(fs::status(installedHeaders / below))) continue;
    }
    mounts_.push_back({std::move(path), includeName, text});
  }
  checkDistinctPaths(mounts_, includeDirectory_);
}

HeaderOverlay::HeaderOverlay(const HeaderMountPlan& plan) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const HeaderMountPlan::Mount& mount : plan.mounts()) {
    std::string contents = prependLineDirective(mount.includeName, mount.text);
    mounted_.push_back({TemporaryFile("nvrtc", bytesOf(contents)), std::string(mount.includeName)});
    files.emplace_back(mount.path, mounted_.back().file.getPath());
  }
  std::string overlay = overlayText(files, plan.includeDirectory());
  mounted_.push_back({TemporaryFile("nvrtc", bytesOf(overlay)), std::string()});
}

std::string HeaderOverlay::overlayText(const std::vector<std::pair<std::string, fs::path>>& files,
                                       std::string_view includeDirectory) {
  std::string text = "version: 0\nroots:";
  if (files.empty()) return text + " []\n";
  text += "\n  - name: \"/\"\n    type: directory\n    contents:\n";
  for (const auto& [path, file] : files)
    text += "      - name: \"" + yamlEscaped(std::string_view(path).substr(1)) +
            "\"\n        type: file\n        external-contents: \"" + yamlEscaped(file.string()) + "\"\n";
  // The include directory holds no header when the names that made it
  // deeper climb out of it; ".." steps need it to exist.
  if (includeDirectory.size() > relativeIncludeRoot.size() + 1)
    text += "      - name: \"" + yamlEscaped(includeDirectory.substr(1, includeDirectory.size() - 2)) +
            "\"\n        type: directory\n        contents: []\n";
  return text;
}

} // namespace quorvane::rtc
