// veldodiag's checks. Each prints its advice lines for what it finds wrong
// and returns whether the machine passed it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veldodiag {

/// "driver": both device nodes exist.
bool checkDriverPresent();

/// Whether this process has `mode` (access(2) bits) on `path`, with advice
/// naming `accessWord` ("execute", "read/write") when it has not, and the
/// group to join when the file's group would grant it.
bool checkDeviceAccess(const char* path, const char* accessWord, int mode);

/// "full-driver": the driver knows the request the full driver adds.
bool checkFullDriver();

/// "gpu-support": every GPU HSAKMT reports is one the runtime offers.
bool checkGpuSupport();

/// "p2p": peer access between every ordered pair of devices.
bool checkPeerAccess();

/// "libquorvane_gfx<major><minor digit><stepping digit>.so" of a GFX IP
/// version; minor and stepping above 35 print as "-".
std::string deviceLibraryFileName(unsigned major, unsigned minor, unsigned stepping);

/// The "lib" folder beside the folder of this program's file (its real
/// path, whichever link or search path started it); nothing when the path
/// cannot be read.
std::optional<std::filesystem::path> libraryDirectory();

} // namespace veldodiag
