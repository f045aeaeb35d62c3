/*
 * Execution contexts, device resources, the logs API and asynchronous
 * device notifications of the runtime API.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_CONTEXT_TYPES_H
#define QUORVANE_CUDA_BITS_RUNTIME_CONTEXT_TYPES_H

#include <stddef.h>

#include "runtime_handles.h"
#include "runtime_host_defines.h"

typedef enum cudaDevResourceType {
    cudaDevResourceTypeInvalid = 0,
    cudaDevResourceTypeSm = 1
} cudaDevResourceType;

typedef struct cudaDevSmResource {
    unsigned int smCount;
    unsigned int minSmPartitionSize;
    unsigned int smCoscheduledAlignment;
    unsigned int flags;
} cudaDevSmResource;

/*
 * A resource record as the runtime reads and writes it: 44 bytes, copied
 * whole, with the SM count of an SM resource at byte 16.
 */
typedef struct cudaDevResource_st {
    enum cudaDevResourceType type;
    unsigned char _internal_padding[12];
    union {
        struct cudaDevSmResource sm;
        unsigned char _oversize[28];
    };
} cudaDevResource;

/* Logs API */
typedef enum cudaLogLevel {
    cudaLogLevelError = 0,
    cudaLogLevelWarning = 1
} cudaLogLevel;

typedef void (*cudaLogsCallback_t)(void *data, cudaLogLevel logLevel, char *message, size_t length);

/* Asynchronous device notifications */
typedef enum cudaAsyncNotificationType_enum {
    cudaAsyncNotificationTypeOverBudget = 0x1
} cudaAsyncNotificationType;

typedef struct cudaAsyncNotificationInfo {
    cudaAsyncNotificationType type;
    union {
        struct {
            unsigned long long bytesOverBudget;
        } overBudget;
    } info;
} cudaAsyncNotificationInfo_t;

typedef void (*cudaAsyncCallback)(cudaAsyncNotificationInfo_t *, void *, cudaAsyncCallbackHandle_t);

#endif /* QUORVANE_CUDA_BITS_RUNTIME_CONTEXT_TYPES_H */
