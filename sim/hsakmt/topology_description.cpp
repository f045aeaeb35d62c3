// Parser of the topology description text.
#include "topology_description.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qvsim {
namespace {

constexpr const char* defaultTopology = "gpu name=gfx90a";

struct Token {
  std::string key;
  std::string value;  // empty for positional words
};

std::vector<std::string> splitStatements(std::string_view text) {
  std::vector<std::string> statements;
  std::string current;
  bool comment = false, quoted = false;
  for (char c : text) {
    if (comment) {
      if (c == '\n') comment = false; else continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '#') { comment = true; continue; }
    if (!quoted && (c == ';' || c == '\n')) {
      statements.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  statements.push_back(current);
  return statements;
}

std::vector<Token> tokenize(const std::string& statement) {
  std::vector<Token> tokens;
  size_t i = 0;
  auto isSeparator = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ','; };
  while (i < statement.size()) {
    while (i < statement.size() && isSeparator(statement[i])) ++i;
    if (i == statement.size()) break;
    std::string word;
    bool quoted = false;
    while (i < statement.size() && (quoted || !isSeparator(statement[i]))) {
      if (statement[i] == '"') quoted = !quoted; else word += statement[i];
      ++i;
    }
    size_t eq = word.find('=');
    if (eq == std::string::npos) tokens.push_back({word, ""});
    else tokens.push_back({word.substr(0, eq), word.substr(eq + 1)});
  }
  return tokens;
}

uint64_t parseNumber(const std::string& key, const std::string& value) {
  if (value.empty()) throw TopologyError("missing value for " + key);
  char* end = nullptr;
  uint64_t number = std::strtoull(value.c_str(), &end, 0);
  uint64_t scale = 1;
  switch (std::toupper(static_cast<unsigned char>(*end))) {
    case 'K': scale = 1ull << 10; ++end; break;
    case 'M': scale = 1ull << 20; ++end; break;
    case 'G': scale = 1ull << 30; ++end; break;
    case 'T': scale = 1ull << 40; ++end; break;
    default: break;
  }
  if (*end) throw TopologyError("bad number for " + key + ": " + value);
  return number * scale;
}

uint32_t parseHexDigit(char c, const std::string& name) {
  if (std::isdigit(static_cast<unsigned char>(c))) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw TopologyError("bad agent name: " + name);
}

/// "gfx90a" -> 9.0.10: the last two characters are minor and stepping.
void setVersionFromName(QvsimGpu& gpu) {
  std::string name = gpu.agentName;
  if (name.size() < 6 || name.compare(0, 3, "gfx") != 0) throw TopologyError("bad agent name: " + name);
  std::string major = name.substr(3, name.size() - 5);
  for (char c : major)
    if (!std::isdigit(static_cast<unsigned char>(c))) throw TopologyError("bad agent name: " + name);
  gpu.gfxMajor = static_cast<uint32_t>(std::stoul(major));
  gpu.gfxMinor = parseHexDigit(name[name.size() - 2], name);
  gpu.gfxStepping = parseHexDigit(name[name.size() - 1], name);
}

void copyText(char (&target)[64], const std::string& text) {
  std::snprintf(target, sizeof target, "%s", text.c_str());
}

QvsimGpu defaultGpu(uint32_t node) {
  QvsimGpu gpu{};
  gpu.node = node;
  copyText(gpu.agentName, "gfx90a");
  gpu.computeUnits = 32;
  gpu.simdsPerCu = 4;
  gpu.ldsSizeKiB = 64;
  gpu.memorySize = 16ull << 30;
  gpu.memoryBusWidth = 4096;
  gpu.memoryClockMhz = 1600;
  gpu.maxClockMhz = 1700;
  gpu.largeBar = 1;
  gpu.pciBus = 2 + node;
  gpu.vendorId = 0x1002;
  gpu.deviceId = 0x74a0;
  gpu.subsystemVendorId = 0x1002;
  gpu.subsystemDeviceId = 0x0c34;
  gpu.revision = 1;
  gpu.gbAddrConfig = 0x26010042;
  gpu.uniqueId = 0x51565349'4d000000ull + node;
  gpu.drmRenderMinor = 127 + static_cast<int>(node);
  return gpu;
}

void parsePci(QvsimGpu& gpu, const std::string& value) {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  if (std::sscanf(value.c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4 &&
      (domain = 0, std::sscanf(value.c_str(), "%x:%x.%x", &bus, &device, &function) != 3))
    throw TopologyError("bad pci location: " + value);
  if (bus > 255 || device > 31 || function > 7 || domain > 0xffff) throw TopologyError("bad pci location: " + value);
  gpu.pciDomain = domain;
  gpu.pciBus = bus;
  gpu.pciDevice = device;
  gpu.pciFunction = function;
}

void parseGpu(TopologyDescription& topology, const std::vector<Token>& tokens) {
  QvsimGpu gpu = defaultGpu(static_cast<uint32_t>(topology.gpus.size() + 1));
  uint64_t count = 1;
  bool waveSet = false, wavesSet = false, marketingSet = false, isaSet = false;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& key = tokens[i].key;
    const std::string& value = tokens[i].value;
    auto number = [&] { return parseNumber(key, value); };
    if (key == "name") copyText(gpu.agentName, value);
    else if (key == "marketing") { copyText(gpu.marketingName, value); marketingSet = true; }
    else if (key == "isa") { copyText(gpu.isaName, value); isaSet = true; }
    else if (key == "count") count = number();
    else if (key == "cus") gpu.computeUnits = static_cast<uint32_t>(number());
    else if (key == "simds") gpu.simdsPerCu = static_cast<uint32_t>(number());
    else if (key == "wave") { gpu.waveSize = static_cast<uint32_t>(number()); waveSet = true; }
    else if (key == "waves") { gpu.maxWavesPerSimd = static_cast<uint32_t>(number()); wavesSet = true; }
    else if (key == "lds") gpu.ldsSizeKiB = static_cast<uint32_t>(number());
    else if (key == "mem") gpu.memorySize = number();
    else if (key == "buswidth") gpu.memoryBusWidth = static_cast<uint32_t>(number());
    else if (key == "memclock") gpu.memoryClockMhz = static_cast<uint32_t>(number());
    else if (key == "clock") gpu.maxClockMhz = static_cast<uint32_t>(number());
    else if (key == "integrated") gpu.integrated = number() != 0;
    else if (key == "largebar") gpu.largeBar = number() != 0;
    else if (key == "pci") parsePci(gpu, value);
    else if (key == "vendor") gpu.vendorId = static_cast<uint16_t>(number());
    else if (key == "device") gpu.deviceId = static_cast<uint16_t>(number());
    else if (key == "subvendor") gpu.subsystemVendorId = static_cast<uint16_t>(number());
    else if (key == "subdevice") gpu.subsystemDeviceId = static_cast<uint16_t>(number());
    else if (key == "revision") gpu.revision = static_cast<uint8_t>(number());
    else if (key == "gbaddrconfig") gpu.gbAddrConfig = static_cast<uint32_t>(number());
    else if (key == "uniqueid") gpu.uniqueId = number();
    else throw TopologyError("unknown gpu setting: " + key);
  }
  setVersionFromName(gpu);
  if (!waveSet) gpu.waveSize = gpu.gfxMajor == 9 ? 64 : 32;
  if (!wavesSet) gpu.maxWavesPerSimd = gpu.gfxMajor == 9 ? 8 : 16;
  if (!isaSet) copyText(gpu.isaName, std::string("amdgcn-amd-amdhsa--") + gpu.agentName);
  if (!marketingSet) copyText(gpu.marketingName, std::string("Simulated ") + gpu.agentName + " GPU");
  if (gpu.computeUnits == 0 || gpu.simdsPerCu == 0) throw TopologyError("a gpu needs compute units and SIMDs");
  if (count == 0 || count > 256) throw TopologyError("bad gpu count");
  bool pciGiven = false;
  for (size_t i = 1; i < tokens.size(); ++i) pciGiven |= tokens[i].key == "pci";
  for (uint64_t copy = 0; copy < count; ++copy) {
    QvsimGpu instance = gpu;
    instance.node = static_cast<uint32_t>(topology.gpus.size() + 1);
    // Replicated GPUs need distinct PCI locations and ids.
    instance.pciBus = pciGiven ? (gpu.pciBus + copy) & 0xff : (2 + instance.node) & 0xff;
    instance.uniqueId = gpu.uniqueId + copy;
    instance.drmRenderMinor = 127 + static_cast<int>(instance.node);
    topology.gpus.push_back(instance);
  }
}

void parseLink(TopologyDescription& topology, const std::vector<Token>& tokens) {
  LinkDescription link;
  std::vector<uint32_t> ends;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& key = tokens[i].key;
    const std::string& value = tokens[i].value;
    if (value.empty() && key != "nop2p") ends.push_back(static_cast<uint32_t>(parseNumber("link node", key)));
    else if (key == "type") {
      if (value == "xgmi") link.type = 11;
      else if (value == "pcie") link.type = 2;
      else throw TopologyError("unknown link type: " + value);
    } else if (key == "weight") link.weight = static_cast<uint32_t>(parseNumber(key, value));
    else if (key == "nop2p") link.noPeerDma = value.empty() || parseNumber(key, value) != 0;
    else throw TopologyError("unknown link setting: " + key);
  }
  if (ends.size() != 2) throw TopologyError("a link names two GPU nodes");
  link.nodeA = ends[0];
  link.nodeB = ends[1];
  if (!link.weight) link.weight = link.type == 11 ? 15 : 40;
  topology.links.push_back(link);
}

}  // namespace

TopologyDescription parseTopology(std::string_view text) {
  TopologyDescription topology;
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  topology.cpuCores = cores > 0 ? static_cast<uint32_t>(cores) : 1;
  for (const std::string& statement : splitStatements(text)) {
    std::vector<Token> tokens = tokenize(statement);
    if (tokens.empty()) continue;
    const std::string& kind = tokens[0].key;
    if (kind == "gpu") parseGpu(topology, tokens);
    else if (kind == "link") parseLink(topology, tokens);
    else if (kind == "cpu") {
      // cores=0 and agent=0 describe broken machines that the runtime must refuse.
      for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& key = tokens[i].key;
        if (key == "cores") topology.cpuCores = static_cast<uint32_t>(parseNumber(key, tokens[i].value));
        else if (key == "agent") topology.cpuAgent = parseNumber(key, tokens[i].value) != 0;
        else throw TopologyError("unknown cpu setting: " + key);
      }
    } else {
      throw TopologyError("unknown statement: " + kind);
    }
  }
  for (const LinkDescription& link : topology.links) {
    uint32_t count = static_cast<uint32_t>(topology.gpus.size());
    if (link.nodeA == link.nodeB || link.nodeA < 1 || link.nodeB < 1 || link.nodeA > count || link.nodeB > count)
      throw TopologyError("a link must join two different GPU nodes");
  }
  return topology;
}

std::string topologyText(const char* setting) {
  if (!setting || !*setting) return defaultTopology;
  if (setting[0] != '/' && setting[0] != '.') return setting;
  std::ifstream file(setting);
  if (!file) throw TopologyError(std::string("cannot read topology file ") + setting);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

TopologyDescription topologyFromEnvironment() { return parseTopology(topologyText(std::getenv("QVSIM_TOPOLOGY"))); }

}  // namespace qvsim
