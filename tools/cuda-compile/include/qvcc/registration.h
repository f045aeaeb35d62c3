// The registration and launch functions libquorvane exports for compiled
// programs, as the programs built by cuda-compile call them. All return a
// cudaError value (0 on success).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t __quorvaneGetLocalScopeId(uint32_t* scopeIdOut);
uint32_t __quorvaneRegisterKernelElf(const void* image, uint64_t size, uint32_t scopeId);
uint32_t __quorvaneGetKernelSymbolHandle(void** handleOut, const void* hostStub, const char* name, uint32_t scopeId);
uint32_t __quorvaneRegisterVariableSymbol(const void* hostAddress, const char* name, uint32_t scopeId);
uint32_t __quorvaneRegisterManagedVariable(const void* hostAddress, const char* name, uint32_t scopeId);
uint32_t __quorvaneInitializeManagedVariables(void);
/// w1: dynamic shared bytes; w2: block x | (block z - 1) << 32; w3: grid x |
/// (grid z - 1) << 32; w4: (block y - 1) | (grid y - 1) << 32.
uint32_t __quorvaneLaunchKernel(void* stream, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4, const void* args,
                                uint64_t argsSize, void** handleSlot);

#ifdef __cplusplus
}
#endif
