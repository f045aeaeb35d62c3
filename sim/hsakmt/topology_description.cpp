// Parser of the topology description text.
#include "topology_description.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qvsim {
namespace {

// Used when QVSIM_TOPOLOGY is unset or empty: one GPU with every defaultGpu() setting.
constexpr const char* defaultTopology = "gpu name=gfx90a";

// A positional word, such as a statement's kind or a link's node number, is held in key with an
// empty value.
struct Token {
  std::string key;
  std::string value;  // empty for positional words
};

// Cuts text at ';' and at newlines outside double quotes; a '#' outside quotes drops the rest of
// its line. Quote characters are kept for tokenize() to strip, and empty statements are kept for
// the caller to skip. For example, 'gpu count=2; link 1 2 # peers' gives "gpu count=2" and " link
// 1 2 ".
std::vector<std::string> splitStatements(std::string_view text) {
  std::vector<std::string> statements;
  std::string current;
  bool comment = false, quoted = false;
  for (char c : text) {
    if (comment) {
      // The newline that ends a comment still falls through and ends the statement.
      if (c == '\n') comment = false; else continue;
    }
    // A quote inside a comment never toggles this, because comment characters are skipped above.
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

// Words are separated by whitespace or commas outside quotes. Quotes are removed and the word is
// split at its first '=' into key and value. So 'marketing="Big GPU"' gives key marketing and
// value Big GPU, and 'a=b=c' gives key a and value b=c.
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

// strtoull with base 0 accepts decimal, 0x hex and leading-zero octal. One K, M, G or T suffix, in
// either case, multiplies by a power of 1024, and anything else after the number throws. '16G'
// gives 17179869184 and '0x1002' gives 4098.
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

// Only lowercase hex letters count, so 'gfx90A' is refused.
uint32_t parseHexDigit(char c, const std::string& name) {
  if (std::isdigit(static_cast<unsigned char>(c))) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw TopologyError("bad agent name: " + name);
}

/// "gfx90a" -> 9.0.10: the last two characters are minor and stepping.
void setVersionFromName(QvsimGpu& gpu) {
  std::string name = gpu.agentName;
  // Everything between 'gfx' and the last two characters is the decimal major version: 'gfx1100'
  // gives 11.0.0 and 'gfx90a' gives 9.0.10. The six-character minimum leaves at least one major
  // digit.
  if (name.size() < 6 || name.compare(0, 3, "gfx") != 0) throw TopologyError("bad agent name: " + name);
  std::string major = name.substr(3, name.size() - 5);
  for (char c : major)
    if (!std::isdigit(static_cast<unsigned char>(c))) throw TopologyError("bad agent name: " + name);
  gpu.gfxMajor = static_cast<uint32_t>(std::stoul(major));
  gpu.gfxMinor = parseHexDigit(name[name.size() - 2], name);
  gpu.gfxStepping = parseHexDigit(name[name.size() - 1], name);
}

// Truncates to 63 characters plus the terminating null.
void copyText(char (&target)[64], const std::string& text) {
  std::snprintf(target, sizeof target, "%s", text.c_str());
}

// Fields based on the node keep each GPU distinct: node 1 gets PCI bus 3, render minor 128 and the
// base unique id plus 1.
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
  gpu.hsaAgent = 1;
  gpu.pciAttributesReadable = 1;
  return gpu;
}

/// UTF-8 text as the UTF-16 units of a marketing name (at most 64 units).
void setMarketingUnits(QvsimGpu& gpu, const std::string& text) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four. Any other lead byte, or a sequence running past the end, throws.
    size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) throw TopologyError("marketing name is not UTF-8: " + text);
    // The mask keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four. Each continuation byte must be 10xxxxxx and adds six bits.
    uint32_t codePoint = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 2) throw TopologyError("marketing name is not UTF-8: " + text);
      codePoint = codePoint << 6 | (next & 0x3f);
    }
    i += length;
    // Code points above U+FFFF become a surrogate pair: U+1F600 gives 0xD83D then 0xDE00.
    if (codePoint < 0x10000) {
      units.push_back(static_cast<uint16_t>(codePoint));
    } else {
      units.push_back(static_cast<uint16_t>(0xd800 + ((codePoint - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xdc00 + ((codePoint - 0x10000) & 0x3ff)));
    }
  }
  // Checked after decoding, so a name too long to fit leaves the units unchanged. The array is
  // cleared before the copy, so a shorter name ends in zeros.
  if (units.size() > std::size(gpu.marketingUnits)) throw TopologyError("marketing name too long: " + text);
  std::fill(std::begin(gpu.marketingUnits), std::end(gpu.marketingUnits), 0);
  std::copy(units.begin(), units.end(), gpu.marketingUnits);
}

/// "0041:d800:0042": the units of a marketing name given one by one, so that
/// a test can describe names that are not valid UTF-16, or 64 units long.
void parseMarketingUnits(QvsimGpu& gpu, const std::string& value) {
  // Cleared first, so units not given stay zero. The loop runs up to and including value.size(),
  // so an empty value or a trailing ':' yields an empty unit and throws. Each unit is hex up to
  // ffff: '0041:d800' stores 0x41 then 0xD800.
  std::fill(std::begin(gpu.marketingUnits), std::end(gpu.marketingUnits), 0);
  size_t count = 0;
  for (size_t at = 0; at <= value.size();) {
    size_t end = std::min(value.find(':', at), value.size());
    std::string unit = value.substr(at, end - at);
    char* stop = nullptr;
    unsigned long number = std::strtoul(unit.c_str(), &stop, 16);
    // count is checked before the store, so one unit too many throws instead of writing past the
    // array.
    if (unit.empty() || *stop || number > 0xffff || count == std::size(gpu.marketingUnits))
      throw TopologyError("bad marketing16 units: " + value);
    gpu.marketingUnits[count++] = static_cast<uint16_t>(number);
    at = end + 1;
  }
}

void parsePci(QvsimGpu& gpu, const std::string& value) {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  // Tries domain:bus:device.function first. When that fails, domain is reset, because the failed
  // scan may have set it, and bus:device.function is tried. Both '0000:03:00.0' and '03:00.0' give
  // bus 3.
  if (std::sscanf(value.c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4 &&
      (domain = 0, std::sscanf(value.c_str(), "%x:%x.%x", &bus, &device, &function) != 3))
    throw TopologyError("bad pci location: " + value);
  // These limits match the widths LocationId packs the fields into: 8 bits of bus, 5 of device and
  // 3 of function.
  if (bus > 255 || device > 31 || function > 7 || domain > 0xffff) throw TopologyError("bad pci location: " + value);
  gpu.pciDomain = domain;
  gpu.pciBus = bus;
  gpu.pciDevice = device;
  gpu.pciFunction = function;
}

void parseGpu(TopologyDescription& topology, const std::vector<Token>& tokens) {
  // The node number here is provisional; each copy below gets its own.
  QvsimGpu gpu = defaultGpu(static_cast<uint32_t>(topology.gpus.size() + 1));
  uint64_t count = 1;
  bool waveSet = false, wavesSet = false, marketingSet = false, isaSet = false, unitsSet = false;
  // tokens[0] is the word gpu. Settings apply in order, so a repeated key keeps its last value,
  // and an unknown key throws.
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& key = tokens[i].key;
    const std::string& value = tokens[i].value;
    auto number = [&] { return parseNumber(key, value); };
    if (key == "name") copyText(gpu.agentName, value);
    else if (key == "marketing") { copyText(gpu.marketingName, value); marketingSet = true; }
    else if (key == "marketing16") { parseMarketingUnits(gpu, value); unitsSet = true; }
    else if (key == "agent") gpu.hsaAgent = number() != 0;
    else if (key == "sysfs") gpu.pciAttributesReadable = number() != 0;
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
  // Done after the loop, so name= counts wherever it appears and the defaults below follow the
  // final name: gfx9 gets wave size 64 and 8 waves per SIMD, later majors get 32 and 16.
  setVersionFromName(gpu);
  if (!waveSet) gpu.waveSize = gpu.gfxMajor == 9 ? 64 : 32;
  if (!wavesSet) gpu.maxWavesPerSimd = gpu.gfxMajor == 9 ? 8 : 16;
  if (!isaSet) copyText(gpu.isaName, std::string("amdgcn-amd-amdhsa--") + gpu.agentName);
  if (!marketingSet) copyText(gpu.marketingName, std::string("Simulated ") + gpu.agentName + " GPU");
  // Units given by marketing16= win over the units derived from the marketing name.
  if (!unitsSet) setMarketingUnits(gpu, gpu.marketingName);
  if (gpu.computeUnits == 0 || gpu.simdsPerCu == 0) throw TopologyError("a gpu needs compute units and SIMDs");
  // These limits are checked only once all settings are read.
  if (count == 0 || count > 256) throw TopologyError("bad gpu count");
  bool pciGiven = false;
  // pci= anywhere in the statement switches the buses from node-based numbers to consecutive
  // numbers starting at the given bus.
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

// A link's two node numbers come as positional words, as in 'link 1 2 type=xgmi weight=10'.
// Whether they name GPUs is checked in parseTopology() once every statement is read, so a link may
// come before the gpu statements it names.
void parseLink(TopologyDescription& topology, const std::vector<Token>& tokens) {
  LinkDescription link;
  std::vector<uint32_t> ends;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& key = tokens[i].key;
    const std::string& value = tokens[i].value;
    // A bare word other than nop2p is a node number, parsed from the key because it has no '='; a
    // word that is not a number throws. A bare nop2p, or a nonzero nop2p=, sets noPeerDma.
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
  // An unset or zero weight becomes 15 for XGMI and 40 for other types.
  if (!link.weight) link.weight = link.type == 11 ? 15 : 40;
  topology.links.push_back(link);
}

/// The counter description of the node a `counters`, `block` or `counter`
/// statement names (its node= item), made on first mention.
NodeCounterDescription& nodeCounters(TopologyDescription& topology, const std::vector<Token>& tokens) {
  // The last node= wins; parseTopology() checks afterwards that the node is a GPU.
  uint32_t node = 0;
  bool named = false;
  for (size_t i = 1; i < tokens.size(); ++i)
    if (tokens[i].key == "node") {
      node = static_cast<uint32_t>(parseNumber("node", tokens[i].value));
      named = true;
    }
  if (!named) throw TopologyError(tokens[0].key + " needs node=N");
  for (NodeCounterDescription& counters : topology.counters)
    if (counters.node == node) return counters;
  // The reference points into topology.counters, so it stays valid only until another node's entry
  // is added; each caller uses it within one statement.
  NodeCounterDescription& counters = topology.counters.emplace_back();
  counters.node = node;
  return counters;
}

/// "9ba429c6-af2d-4b38-b349-157271beac6a": a UUID written as its fields,
/// stored as HSAKMT stores them (the first three fields little-endian).
void parseUuid(uint8_t (&bytes)[16], const std::string& text) {
  uint32_t data1 = 0;
  unsigned data2 = 0, data3 = 0, data4[8] = {};
  int consumed = 0;
  // The length test and %n together refuse anything other than exactly 36 characters of the five
  // hex fields; sscanf alone would accept trailing text.
  if (text.size() != 36 ||
      std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &data1, &data2, &data3, &data4[0],
                  &data4[1], &data4[2], &data4[3], &data4[4], &data4[5], &data4[6], &data4[7], &consumed) != 11 ||
      consumed != 36)
    throw TopologyError("bad uuid: " + text);
  uint16_t middle[2] = {static_cast<uint16_t>(data2), static_cast<uint16_t>(data3)};
  // data1 and the two 16-bit fields are copied in the host's byte order, while the last eight
  // bytes keep their text order.
  std::memcpy(bytes, &data1, 4);
  std::memcpy(bytes + 4, middle, 4);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<uint8_t>(data4[i]);
}

/// "10-12,20": single ids and inclusive ranges, in the order given.
std::vector<uint64_t> parseIds(const std::string& value) {
  std::vector<uint64_t> ids;
  // tokenize() splits at commas outside quotes, so a list with commas must be quoted:
  // ids="10-12,20" gives 10, 11, 12, 20.
  for (size_t at = 0; at <= value.size();) {
    size_t end = std::min(value.find(',', at), value.size());
    std::string item = value.substr(at, end - at);
    size_t dash = item.find('-');
    // An item such as '-5' or an empty item throws through parseNumber. A range written high to
    // low also throws, and one range spans at most 4097 ids.
    uint64_t first = parseNumber("ids", item.substr(0, dash));
    uint64_t last = dash == std::string::npos ? first : parseNumber("ids", item.substr(dash + 1));
    if (last < first || last - first > 4096) throw TopologyError("bad counter ids: " + value);
    // Stopping at id == last, rather than testing id <= last, never increments past the largest
    // uint64_t.
    for (uint64_t id = first;; ++id) {
      ids.push_back(id);
      if (id == last) break;
    }
    at = end + 1;
  }
  return ids;
}

// Settings accumulate in the node's entry, so several counters statements for one node combine;
// none marks the node as having no counters.
void parseCounters(TopologyDescription& topology, const std::vector<Token>& tokens) {
  NodeCounterDescription& counters = nodeCounters(topology, tokens);
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& key = tokens[i].key;
    if (key == "node") continue;
    if (key == "none") counters.present = false;
    else if (key == "concurrent") counters.concurrent = static_cast<uint32_t>(parseNumber(key, tokens[i].value));
    else throw TopologyError("unknown counters setting: " + key);
  }
}

void parseBlock(TopologyDescription& topology, const std::vector<Token>& tokens) {
  NodeCounterDescription& counters = nodeCounters(topology, tokens);
  // Each block statement appends a new block, even when its uuid was already given.
  CounterBlockDescription& block = counters.blocks.emplace_back();
  bool uuidGiven = false;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& key = tokens[i].key;
    if (key == "node") continue;
    if (key == "uuid") { parseUuid(block.uuid, tokens[i].value); uuidGiven = true; }
    else if (key == "concurrent") block.concurrent = static_cast<uint32_t>(parseNumber(key, tokens[i].value));
    else throw TopologyError("unknown block setting: " + key);
  }
  if (!uuidGiven) throw TopologyError("a block needs uuid=");
}

void parseCounter(TopologyDescription& topology, const std::vector<Token>& tokens) {
  NodeCounterDescription& counters = nodeCounters(topology, tokens);
  // Counters always join the node's most recent block, so a block statement must come before its
  // counters.
  if (counters.blocks.empty()) throw TopologyError("a counter needs a block before it");
  CounterDescription counter;
  // index= overrides only the recorded block index; the counters are still appended to the latest
  // block.
  counter.blockIndex = static_cast<uint32_t>(counters.blocks.size() - 1);
  std::vector<uint64_t> ids;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& key = tokens[i].key;
    auto number = [&] { return parseNumber(key, tokens[i].value); };
    if (key == "node") continue;
    if (key == "ids") ids = parseIds(tokens[i].value);
    else if (key == "type") counter.type = static_cast<uint32_t>(number());
    else if (key == "size") counter.sizeInBits = static_cast<uint32_t>(number());
    else if (key == "mask") counter.mask = number();
    else if (key == "flags") counter.flags = static_cast<uint32_t>(number());
    else if (key == "index") counter.blockIndex = static_cast<uint32_t>(number());
    else throw TopologyError("unknown counter setting: " + key);
  }
  if (ids.empty()) throw TopologyError("a counter needs ids=");
  // Adds one entry per id, with the other settings shared: ids=1-3 gives counters 1, 2 and 3.
  for (uint64_t id : ids) {
    counter.id = id;
    counters.blocks.back().counters.push_back(counter);
  }
}

}  // namespace

// Statements run in order, and GPUs are numbered 1, 2, ... as they appear, counting each copy made
// by count=. Any error throws TopologyError and discards the partial result.
TopologyDescription parseTopology(std::string_view text) {
  TopologyDescription topology;
  // Defaults to the number of online processors, or 1 when sysconf fails; a cpu statement's cores=
  // may replace it.
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  topology.cpuCores = cores > 0 ? static_cast<uint32_t>(cores) : 1;
  for (const std::string& statement : splitStatements(text)) {
    std::vector<Token> tokens = tokenize(statement);
    if (tokens.empty()) continue;
    const std::string& kind = tokens[0].key;
    if (kind == "gpu") parseGpu(topology, tokens);
    else if (kind == "link") parseLink(topology, tokens);
    else if (kind == "counters") parseCounters(topology, tokens);
    else if (kind == "block") parseBlock(topology, tokens);
    else if (kind == "counter") parseCounter(topology, tokens);
    else if (kind == "cpu") {
      // cores=0 and agent=0 describe broken machines that the runtime must refuse.
      for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& key = tokens[i].key;
        if (key == "cores") topology.cpuCores = static_cast<uint32_t>(parseNumber(key, tokens[i].value));
        else if (key == "agent") topology.cpuAgent = parseNumber(key, tokens[i].value) != 0;
        else if (key == "mem") topology.systemMemory = parseNumber(key, tokens[i].value);
        else throw TopologyError("unknown cpu setting: " + key);
      }
    } else {
      throw TopologyError("unknown statement: " + kind);
    }
  }
  // Validated only after all statements are read, so links and counters may name GPUs described
  // later.
  for (const LinkDescription& link : topology.links) {
    uint32_t count = static_cast<uint32_t>(topology.gpus.size());
    if (link.nodeA == link.nodeB || link.nodeA < 1 || link.nodeB < 1 || link.nodeA > count || link.nodeB > count)
      throw TopologyError("a link must join two different GPU nodes");
  }
  // A counter description for node 0 (the CPU) or for a node past the last GPU is refused.
  for (const NodeCounterDescription& counters : topology.counters)
    if (counters.node < 1 || counters.node > topology.gpus.size())
      throw TopologyError("performance counters belong to GPU nodes");
  return topology;
}

// An unset or empty setting gives the default. A value starting with '/' or '.' is a file path,
// and the file's whole content is the text. Anything else is the description itself, so 'gpu
// name=gfx1100 count=2' needs no file.
std::string topologyText(const char* setting) {
  if (!setting || !*setting) return defaultTopology;
  if (setting[0] != '/' && setting[0] != '.') return setting;
  std::ifstream file(setting);
  if (!file) throw TopologyError(std::string("cannot read topology file ") + setting);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Parse errors propagate as TopologyError; Topology::load() catches them and keeps the message.
TopologyDescription topologyFromEnvironment() { return parseTopology(topologyText(std::getenv("QVSIM_TOPOLOGY"))); }

}  // namespace qvsim
