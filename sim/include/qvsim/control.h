// Test control of the simulated GPU platform.
//
// Both simulated libraries export this C interface (libhsakmt defines it,
// libhsa-runtime64 links libhsakmt): tests use it to make platform calls
// fail, to read what the simulated engines executed, to count live objects,
// to hold a queue's engine still, to choose how the packet processors order
// their packets, and to read the simulated topology.
// Every function is thread-safe.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Failure injection
//
// Every simulated entry point (hsaKmt*, hsa_*) first calls
// qvsimCheckFailure with its own name; when a failure is due the entry point
// returns the stored status and does nothing else.
// The environment variable QVSIM_FAIL holds the same rules, read once at
// first use: "function:nthCall:status[,function:nthCall:status...]", for
// example QVSIM_FAIL=hsaKmtCreateQueue:1:6,hsa_init:2:4096.

// The SDMA engines check the name "sdmaPacket" before each packet: a due
// failure stops that engine as a malformed packet does, and the status
// becomes the queue's error reason (HsaQueueResource::ErrorReason).

/// Makes the nthCall-th call of `function` from now on (1 = the next call)
/// return `status`, once. nthCall 0 makes every call fail until cleared.
/// Several rules for one function are independent.
void qvsimInjectFailure(const char* function, unsigned nthCall, int status);

/// Removes every rule (the environment's too) and resets the call counts.
void qvsimClearFailures(void);

/// Counts one call of `function`; returns 1 and stores the status when the
/// call must fail, else returns 0 and leaves *status alone.
int qvsimCheckFailure(const char* function, int* status);

// ---------------------------------------------------------------------------
// Log of executed packets and doorbell writes
//
// Off by default (the engines run without it); turn it on with
// qvsimLogEnable(1) or QVSIM_LOG=1. It keeps the last 65536 entries.

enum {
  QVSIM_LOG_PACKET = 1,    // an engine executed a packet
  QVSIM_LOG_DOORBELL = 2,  // an engine saw a new doorbell value
};

enum {
  QVSIM_ENGINE_SDMA = 1,
  QVSIM_ENGINE_AQL = 2,
};

typedef struct {
  uint32_t kind;        // QVSIM_LOG_*
  uint32_t engine;      // QVSIM_ENGINE_*
  uint64_t queue;       // the queue's ring base address
  uint64_t position;    // packet: byte offset of the packet from queue creation; doorbell: value seen
  uint32_t opcode;      // SDMA: op | sub-op << 8; AQL: packet type
  uint32_t dwordCount;  // dwords of the packet (packets only)
  uint32_t dwords[16];  // first dwords of the packet
} QvsimLogEntry;

void qvsimLogEnable(int enable);
int qvsimLogEnabled(void);
/// Appends an entry (the simulated engines call this).
void qvsimLogAppend(const QvsimLogEntry* entry);
/// Copies up to `capacity` entries, oldest first; returns the number copied.
size_t qvsimLogRead(QvsimLogEntry* entries, size_t capacity);
void qvsimLogClear(void);

// ---------------------------------------------------------------------------
// Live-object counters

typedef enum {
  QVSIM_COUNT_SIGNALS = 0,      // HSA signals (kept by libhsa-runtime64)
  QVSIM_COUNT_ALLOCATIONS = 1,  // memory ranges alive in libhsakmt (allocated, registered, imported)
  QVSIM_COUNT_QUEUES = 2,       // queues (SDMA here, AQL in libhsa-runtime64)
} QvsimCounter;

long qvsimLiveCount(QvsimCounter counter);
void qvsimAdjustCount(QvsimCounter counter, long delta);

// ---------------------------------------------------------------------------
// Graphics buffers
//
// hsaKmtRegisterGraphicsHandleToNodes takes any shareable file descriptor
// (a memfd) as a graphics buffer and maps the whole file. The metadata a
// graphics driver would attach to the buffer is set here, per file: every
// descriptor of the file names it. Size 0 removes it. Returns 0, or -1 for
// a descriptor that names no regular file.
int qvsimSetGraphicsMetadata(int fd, const void* metadata, uint32_t size);

// ---------------------------------------------------------------------------
// Pausing a queue: its engine finishes the packet in progress and takes no
// further packet until resumed. Queues are named by their ring base address.

void qvsimPauseQueue(const void* ringBase);
void qvsimResumeQueue(const void* ringBase);
int qvsimQueuePaused(const void* ringBase);

// ---------------------------------------------------------------------------
// Packet ordering of the AQL packet processors (see sim/README.md)
//
// By default a packet processor starts a kernel dispatch without waiting for
// earlier dispatches of its queue unless the packet's barrier bit is set, as
// a GPU's command processor does. QVSIM_AQL_ORDER=serial (read once at first
// use) or qvsimSetAqlSerial(1) makes every queue run one packet to its end
// before it takes the next. QVSIM_RANDOM_DELAYS=<max microseconds>[,seed]
// or qvsimSetRandomDelays adds a random pause of up to that many
// microseconds before each packet starts and before it completes; 0 turns
// the pauses off. A change applies to the packets taken from then on.

void qvsimSetAqlSerial(int serial);
int qvsimAqlSerial(void);
void qvsimSetRandomDelays(uint32_t maxMicroseconds, uint64_t seed);
/// The longest pause in microseconds (0: none); stores the seed when `seed` is not null.
uint32_t qvsimRandomDelays(uint64_t* seed);

// ---------------------------------------------------------------------------
// Strict fence scopes (see sim/README.md). QVSIM_STRICT_SCOPES=1 (read once
// at first use) or qvsimSetStrictScopes(1): the completion of an AQL packet
// that follows kernel work no system-scope release has made visible reaches
// only the queues of its GPU, and the host or another agent that looks at
// it meanwhile makes the packet's queue fail with a memory fault, as a stale
// read of that work's results would on a GPU. Applies to packets completing
// from then on.

void qvsimSetStrictScopes(int strict);
int qvsimStrictScopes(void);

// ---------------------------------------------------------------------------
// Topology (see sim/README.md for QVSIM_TOPOLOGY). Node 0 is the CPU, GPUs
// are nodes 1..N in the order of the description.

typedef struct {
  uint32_t node;                // HSAKMT node id
  char agentName[64];           // "gfx90a"
  char isaName[64];             // "amdgcn-amd-amdhsa--gfx90a"
  char marketingName[64];
  uint32_t gfxMajor, gfxMinor, gfxStepping;
  uint32_t computeUnits;
  uint32_t simdsPerCu;
  uint32_t waveSize;
  uint32_t maxWavesPerSimd;
  uint32_t ldsSizeKiB;
  uint64_t memorySize;          // bytes of the frame buffer
  uint32_t memoryBusWidth;      // bits
  uint32_t memoryClockMhz;
  uint32_t maxClockMhz;
  int integrated;
  int largeBar;                 // host-accessible device memory can be allocated
  uint32_t pciDomain, pciBus, pciDevice, pciFunction;
  uint16_t vendorId, deviceId, subsystemVendorId, subsystemDeviceId;
  uint8_t revision;
  uint32_t gbAddrConfig;        // tile configuration register
  uint64_t uniqueId;
  int drmRenderMinor;
  uint16_t marketingUnits[64];  // the marketing name as HSAKMT reports it: UTF-16, 0-padded
  int hsaAgent;                 // 0: HSAKMT reports the GPU, the HSA runtime makes no agent of it
  int pciAttributesReadable;    // 0: its sysfs PCI attribute files cannot be read (EACCES)
} QvsimGpu;

/// Replaces the topology (parsing `description` like QVSIM_TOPOLOGY; null
/// means the environment's or the default). Returns 0, or -1 with the reason
/// in qvsimLastError(). Only while nothing uses the platform.
int qvsimLoadTopology(const char* description);
const char* qvsimLastError(void);
unsigned qvsimGpuCount(void);
/// GPU by index (0-based) or by node id; null when there is none.
const QvsimGpu* qvsimGpu(unsigned index);
const QvsimGpu* qvsimGpuByNode(uint32_t node);
uint32_t qvsimCpuCoreCount(void);
/// 0 when the description says `cpu agent=0`: the HSA runtime then reports
/// no CPU agent although HSAKMT keeps its CPU node.
int qvsimCpuAgentPresent(void);

// ---------------------------------------------------------------------------
// Clock: the simulated GPU timestamp (what SDMA TIMESTAMP packets write) and
// its frequency. It runs on the host's monotonic clock.

uint64_t qvsimGpuTimestamp(void);
uint64_t qvsimGpuTimestampFrequency(void);

// ---------------------------------------------------------------------------
// Trap handlers recorded by hsaKmtSetTrapHandler. Returns 1 and fills the
// outputs (any may be null) when the node has one, else 0.

int qvsimTrapHandler(uint32_t node, void** code, uint64_t* codeSize, void** buffer, uint64_t* bufferSize);

#ifdef __cplusplus
}
#endif
