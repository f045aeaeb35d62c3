// CUDA's atomic overload set in device code, in the device, block and
// system scopes: many threads of several blocks update one word per row,
// and the final words (and what the operations returned) are compared with
// the host's sequential reference.
#include <cuda_runtime.h>

#include <stdio.h>

constexpr int blocks = 4, threads = 96, items = blocks * threads;

struct Words {
  int addInt;
  unsigned addUnsignedFromInt;  // atomicAdd(unsigned*, int) converts
  unsigned long long add64;
  float addFloat;
  double addDouble;
  int subInt;
  unsigned subUnsigned;
  int minInt;
  unsigned long long max64;
  long long minSigned64;
  unsigned andBits;
  unsigned long long orBits;
  int xorBits;
  unsigned inc;
  unsigned dec;
  int exchangeInt;  // atomicExch(int*, unsigned) converts
  float exchangeFloat;
  unsigned casTicket;
  unsigned long long cas64;
  unsigned short cas16[2];
  int addBlock;
  unsigned addSystem;
  int maxSystem;
  unsigned distinctTickets;  // counted by the host from the returned tickets
};

__global__ void updateAll(Words* words, unsigned* tickets) {
  __shared__ int blockCount;
  if (threadIdx.x == 0) blockCount = 0;
  __syncthreads();
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  atomicAdd(&words->addInt, i);
  atomicAdd(&words->addUnsignedFromInt, 2);
  atomicAdd(&words->add64, 1ull << 33);
  atomicAdd(&words->addFloat, 0.5f);
  atomicAdd(&words->addDouble, 0.25);
  atomicSub(&words->subInt, 3);
  atomicSub(&words->subUnsigned, 1u);
  atomicMin(&words->minInt, 1000 - i);
  atomicMax(&words->max64, 1ull << 40 | (unsigned long long)i);
  atomicMin(&words->minSigned64, -(long long)i);
  atomicAnd(&words->andBits, ~(1u << (i % 32)));
  atomicOr(&words->orBits, 1ull << (i % 64));
  atomicXor(&words->xorBits, 1 << (i % 8));
  atomicInc(&words->inc, 9u);
  atomicDec(&words->dec, 100u);
  atomicExch(&words->exchangeInt, 7u);
  atomicExch(&words->exchangeFloat, 1.5f);
  // Tickets handed out by compare-and-swap: each value once.
  unsigned seen = atomicCAS(&words->casTicket, 0u, 0u);
  for (;;) {
    const unsigned old = atomicCAS(&words->casTicket, seen, seen + 1);
    if (old == seen) break;
    seen = old;
  }
  tickets[i] = seen;
  atomicCAS(&words->cas64, 0ull, 0x123456789ull);
  atomicCAS(&words->cas16[1], (unsigned short)0, (unsigned short)0xBEEF);
  atomicAdd_block(&blockCount, 1);
  __syncthreads();
  if (threadIdx.x == 0) atomicAdd(&words->addBlock, blockCount);
  atomicAdd_system(&words->addSystem, 1u);
  atomicMax_system(&words->maxSystem, i);
}

int main() {
  Words start{};
  start.subUnsigned = 1000;
  start.minInt = 5000;
  start.minSigned64 = 0;
  start.andBits = 0xFFFFFFFFu;
  start.dec = 50;
  start.cas16[0] = 0x1111;
  Words* deviceWords;
  unsigned* deviceTickets;
  if (cudaMalloc(&deviceWords, sizeof(Words)) != cudaSuccess ||
      cudaMalloc(&deviceTickets, items * sizeof(unsigned)) != cudaSuccess)
    return 1;
  cudaMemcpy(deviceWords, &start, sizeof start, cudaMemcpyHostToDevice);
  updateAll<<<blocks, threads>>>(deviceWords, deviceTickets);
  Words w;
  unsigned tickets[items];
  if (cudaMemcpy(&w, deviceWords, sizeof w, cudaMemcpyDeviceToHost) != cudaSuccess ||
      cudaMemcpy(tickets, deviceTickets, sizeof tickets, cudaMemcpyDeviceToHost) != cudaSuccess)
    return 1;
  bool seen[items] = {};
  for (int i = 0; i < items; ++i)
    if (tickets[i] < items && !seen[tickets[i]]) {
      seen[tickets[i]] = true;
      ++w.distinctTickets;
    }

  // The host's reference, applying the same operations in order.
  Words e = start;
  for (int i = 0; i < items; ++i) {
    e.addInt += i;
    e.addUnsignedFromInt += 2;
    e.add64 += 1ull << 33;
    e.addFloat += 0.5f;
    e.addDouble += 0.25;
    e.subInt -= 3;
    e.subUnsigned -= 1;
    e.minInt = e.minInt < 1000 - i ? e.minInt : 1000 - i;
    const unsigned long long candidate = 1ull << 40 | (unsigned long long)i;
    e.max64 = e.max64 > candidate ? e.max64 : candidate;
    e.minSigned64 = e.minSigned64 < -(long long)i ? e.minSigned64 : -(long long)i;
    e.andBits &= ~(1u << (i % 32));
    e.orBits |= 1ull << (i % 64);
    e.xorBits ^= 1 << (i % 8);
    e.inc = e.inc >= 9u ? 0 : e.inc + 1;
    e.dec = (e.dec == 0 || e.dec > 100u) ? 100u : e.dec - 1;
  }
  e.exchangeInt = 7;
  e.exchangeFloat = 1.5f;
  e.casTicket = items;
  e.cas64 = 0x123456789ull;
  e.cas16[1] = 0xBEEF;
  e.addBlock = items;
  e.addSystem = items;
  e.maxSystem = items - 1;
  e.distinctTickets = items;

  struct Check {
    const char* name;
    bool equal;
  };
  const Check checks[] = {
      {"atomicAdd int", w.addInt == e.addInt},
      {"atomicAdd(unsigned*, int)", w.addUnsignedFromInt == e.addUnsignedFromInt},
      {"atomicAdd unsigned long long", w.add64 == e.add64},
      {"atomicAdd float", w.addFloat == e.addFloat},
      {"atomicAdd double", w.addDouble == e.addDouble},
      {"atomicSub int", w.subInt == e.subInt},
      {"atomicSub unsigned", w.subUnsigned == e.subUnsigned},
      {"atomicMin int", w.minInt == e.minInt},
      {"atomicMax unsigned long long", w.max64 == e.max64},
      {"atomicMin long long", w.minSigned64 == e.minSigned64},
      {"atomicAnd", w.andBits == e.andBits},
      {"atomicOr unsigned long long", w.orBits == e.orBits},
      {"atomicXor int", w.xorBits == e.xorBits},
      {"atomicInc wraps at its limit", w.inc == e.inc},
      {"atomicDec wraps at zero", w.dec == e.dec},
      {"atomicExch(int*, unsigned)", w.exchangeInt == e.exchangeInt},
      {"atomicExch float", w.exchangeFloat == e.exchangeFloat},
      {"atomicCAS tickets", w.casTicket == e.casTicket},
      {"atomicCAS tickets each once", w.distinctTickets == e.distinctTickets},
      {"atomicCAS unsigned long long", w.cas64 == e.cas64},
      {"atomicCAS unsigned short", w.cas16[1] == e.cas16[1]},
      {"atomicCAS unsigned short leaves its neighbour", w.cas16[0] == e.cas16[0]},
      {"atomicAdd_block", w.addBlock == e.addBlock},
      {"atomicAdd_system", w.addSystem == e.addSystem},
      {"atomicMax_system", w.maxSystem == e.maxSystem},
  };
  int failures = 0;
  for (const Check& check : checks)
    if (!check.equal) {
      printf("%s: the device's result differs from the host's\n", check.name);
      ++failures;
    }
  printf("device atomics: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
