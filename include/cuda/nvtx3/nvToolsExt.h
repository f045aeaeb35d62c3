/*
 * NVTX version 3, the tools-extension API: domains, registered strings,
 * marks, push/pop and start/end ranges, and category and thread names.
 *
 * Every function is an inline wrapper of an export of libquorvane_ToolsExt
 * (its name prefixed with __VELDO_), so a program that includes this header
 * links that library: -lquorvane_ToolsExt. Defining NVTX_DISABLE before the
 * first include turns every call into a no-op that returns what an
 * unattached tools API returns (0, or a null handle) and needs no library.
 */
#ifndef QUORVANE_NVTX3_NVTOOLSEXT_H
#define QUORVANE_NVTX3_NVTOOLSEXT_H

#if defined(NVTX_VERSION) && NVTX_VERSION != 3
#error "another version of the NVTX headers was included before this one"
#endif
#ifndef NVTX_VERSION
/* Because the check above stops the build on any other value, NVTX_VERSION is always 3 from here
   on, the value the version field of nvtxEventAttributes_t takes. */
#define NVTX_VERSION 3
#endif

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
/* With static linkage, each translation unit gets its own copy of every wrapper, so including the
   header in many files gives no duplicate symbols at link time. */
#define QUORVANE_NVTX_INLINE static inline
#else
/* Pre-C99 C has no inline keyword, so this branch uses the GNU __inline__ spelling instead. */
#define QUORVANE_NVTX_INLINE static __inline__
#endif

/* Plain integer status codes, with 0 for success and nonzero for each kind of failure. */
#define NVTX_SUCCESS 0
#define NVTX_FAIL 1
#define NVTX_ERR_INIT_LOAD_PROPERTY 2
#define NVTX_ERR_INIT_ACCESS_LIBRARY 3
#define NVTX_ERR_INIT_LOAD_LIBRARY 4
#define NVTX_ERR_INIT_MISSING_LIBRARY_ENTRY_POINT 5
#define NVTX_ERR_INIT_FAILED_LIBRARY_ENTRY_POINT 6
#define NVTX_ERR_NO_INJECTION_LIBRARY_AVAILABLE 7

/* What the push and pop functions return when nothing counts the depth. */
#define NVTX_NO_PUSH_POP_TRACKING ((int)-2)

#ifdef __cplusplus
extern "C" {
#endif

/* A range id from a RangeStart call, handed back to the matching RangeEnd; with NVTX_DISABLE every
   start gives 0. */
typedef uint64_t nvtxRangeId_t;

/* Domain and string handles are opaque; this library's string handles are
 * the string's index in its domain, so the first registered string's
 * handle is null. */
typedef struct nvtxDomainRegistration_st nvtxDomainRegistration;
/* The handle points to an incomplete struct, so callers can only pass it along; null selects the
   default domain. */
typedef struct nvtxDomainRegistration_st *nvtxDomainHandle_t;
typedef struct nvtxStringRegistration_st nvtxStringRegistration;
/* Since the first string registered in a domain gets a null handle, a null result from
   RegisterString is not by itself a sign of failure. */
typedef struct nvtxStringRegistration_st *nvtxStringHandle_t;

typedef enum nvtxColorType_t {
    NVTX_COLOR_UNKNOWN = 0,
    NVTX_COLOR_ARGB = 1
} nvtxColorType_t;

/* Selects which member of nvtxMessageValue_t holds the text: ascii for NVTX_MESSAGE_TYPE_ASCII,
   unicode for NVTX_MESSAGE_TYPE_UNICODE and registered for NVTX_MESSAGE_TYPE_REGISTERED. */
typedef enum nvtxMessageType_t {
    NVTX_MESSAGE_UNKNOWN = 0,
    NVTX_MESSAGE_TYPE_ASCII = 1,
    NVTX_MESSAGE_TYPE_UNICODE = 2,
    NVTX_MESSAGE_TYPE_REGISTERED = 3
} nvtxMessageType_t;

/* Only the member named by the accompanying messageType is meaningful; the three members share
   storage. */
typedef union nvtxMessageValue_t {
    const char *ascii;
    const wchar_t *unicode;
    nvtxStringHandle_t registered;
} nvtxMessageValue_t;

/* Selects the payload member to read: ullValue for UNSIGNED_INT64, llValue for INT64, dValue for
   DOUBLE, uiValue for UNSIGNED_INT32, iValue for INT32 and fValue for FLOAT. */
typedef enum nvtxPayloadType_t {
    NVTX_PAYLOAD_UNKNOWN = 0,
    NVTX_PAYLOAD_TYPE_UNSIGNED_INT64 = 1,
    NVTX_PAYLOAD_TYPE_INT64 = 2,
    NVTX_PAYLOAD_TYPE_DOUBLE = 3,
    NVTX_PAYLOAD_TYPE_UNSIGNED_INT32 = 4,
    NVTX_PAYLOAD_TYPE_INT32 = 5,
    NVTX_PAYLOAD_TYPE_FLOAT = 6
} nvtxPayloadType_t;

/* Attributes of a mark or range (version NVTX_VERSION, size
 * NVTX_EVENT_ATTRIB_STRUCT_SIZE). This library reads none of them. */
typedef struct nvtxEventAttributes_v2 {
    uint16_t version;
    uint16_t size;
    /* A category number, the same one nvtxNameCategoryA or nvtxNameCategoryW gives a name to. */
    uint32_t category;
    /* Held as int32_t rather than as the enum type, because an enum's width is up to the compiler
       while int32_t keeps the layout fixed. */
    int32_t colorType;   /* nvtxColorType_t */
    uint32_t color;
    int32_t payloadType; /* nvtxPayloadType_t */
    /* It brings the fields before the payload to 24 bytes, a multiple of 8, so the payload's
       64-bit members start at offset 24 with no hidden padding. */
    int32_t reserved0;
    union payload_t {
        uint64_t ullValue;
        int64_t llValue;
        double dValue;
        uint32_t uiValue;
        int32_t iValue;
        float fValue;
    } payload;
    int32_t messageType; /* nvtxMessageType_t */
    nvtxMessageValue_t message;
} nvtxEventAttributes_v2;
/* Code written against the unversioned name gets the version 2 layout. */
typedef struct nvtxEventAttributes_v2 nvtxEventAttributes_t;
/* On a target with 8-byte pointers, the fields take 4 bytes of padding after messageType, so the
   size is 48: payload at 24, messageType at 32, message at 40. The uint16_t cast matches the size
   field. */
#define NVTX_EVENT_ATTRIB_STRUCT_SIZE ((uint16_t)(sizeof(nvtxEventAttributes_t)))

/* Resource types: a class in the high 16 bits, an index in the low 16. */
#define NVTX_RESOURCE_MAKE_TYPE(CLASS, INDEX) \
    ((((uint32_t)(NVTX_RESOURCE_CLASS_##CLASS)) << 16) | ((uint32_t)(INDEX)))
/* A class number for NVTX_RESOURCE_MAKE_TYPE; the CUDA headers add classes 4 and 5 the same way. */
#define NVTX_RESOURCE_CLASS_GENERIC 1

typedef enum nvtxResourceGenericType_t {
    NVTX_RESOURCE_TYPE_UNKNOWN = 0,
    /* Built from class 1 and index 1: (1 << 16) | 1 is 0x10001. */
    NVTX_RESOURCE_TYPE_GENERIC_POINTER = NVTX_RESOURCE_MAKE_TYPE(GENERIC, 1),
    NVTX_RESOURCE_TYPE_GENERIC_HANDLE = NVTX_RESOURCE_MAKE_TYPE(GENERIC, 2),
    NVTX_RESOURCE_TYPE_GENERIC_THREAD_NATIVE = NVTX_RESOURCE_MAKE_TYPE(GENERIC, 3),
    NVTX_RESOURCE_TYPE_GENERIC_THREAD_POSIX = NVTX_RESOURCE_MAKE_TYPE(GENERIC, 4)
} nvtxResourceGenericType_t;

typedef struct nvtxResourceAttributes_v0 {
    uint16_t version;
    uint16_t size;
    /* Holds a resource type value, such as those built by NVTX_RESOURCE_MAKE_TYPE. */
    int32_t identifierType;
    union identifier_t {
        const void *pValue;
        uint64_t ullValue;
    } identifier;
    int32_t messageType; /* nvtxMessageType_t */
    nvtxMessageValue_t message;
} nvtxResourceAttributes_v0;
typedef struct nvtxResourceAttributes_v0 nvtxResourceAttributes_t;
/* With 8-byte pointers this is 32: identifier at 8, messageType at 16, 4 bytes of padding, message
   at 24. */
#define NVTX_RESOURCE_ATTRIB_STRUCT_SIZE ((uint16_t)(sizeof(nvtxResourceAttributes_v0)))

/* Opaque; nvtxDomainResourceCreate below only ever returns the null value of this type. */
typedef struct nvtxResourceHandle *nvtxResourceHandle_t;

/* The exports of libquorvane_ToolsExt. */
void __VELDO_nvtxMarkEx(const nvtxEventAttributes_t *eventAttrib);
void __VELDO_nvtxMarkA(const char *message);
void __VELDO_nvtxMarkW(const wchar_t *message);
/* Each start export returns the id that its matching end call takes. */
nvtxRangeId_t __VELDO_nvtxRangeStartEx(const nvtxEventAttributes_t *eventAttrib);
nvtxRangeId_t __VELDO_nvtxRangeStartA(const char *message);
nvtxRangeId_t __VELDO_nvtxRangeStartW(const wchar_t *message);
void __VELDO_nvtxRangeEnd(nvtxRangeId_t id);
/* Push and pop return an int, which is NVTX_NO_PUSH_POP_TRACKING when nothing counts the nesting
   depth. */
int __VELDO_nvtxRangePushEx(const nvtxEventAttributes_t *eventAttrib);
int __VELDO_nvtxRangePushA(const char *message);
int __VELDO_nvtxRangePushW(const wchar_t *message);
int __VELDO_nvtxRangePop(void);
void __VELDO_nvtxNameCategoryA(uint32_t category, const char *name);
void __VELDO_nvtxNameCategoryW(uint32_t category, const wchar_t *name);
void __VELDO_nvtxNameOsThreadA(uint32_t threadId, const char *name);
void __VELDO_nvtxNameOsThreadW(uint32_t threadId, const wchar_t *name);
/* Each domain-scoped export takes the domain handle as its first argument, ahead of the arguments
   of its default-domain counterpart. */
void __VELDO_nvtxDomainMarkEx(nvtxDomainHandle_t domain, const nvtxEventAttributes_t *eventAttrib);
nvtxRangeId_t __VELDO_nvtxDomainRangeStartEx(nvtxDomainHandle_t domain, const nvtxEventAttributes_t *eventAttrib);
void __VELDO_nvtxDomainRangeEnd(nvtxDomainHandle_t domain, nvtxRangeId_t id);
int __VELDO_nvtxDomainRangePushEx(nvtxDomainHandle_t domain, const nvtxEventAttributes_t *eventAttrib);
int __VELDO_nvtxDomainRangePop(nvtxDomainHandle_t domain);
void __VELDO_nvtxDomainNameCategoryA(nvtxDomainHandle_t domain, uint32_t category, const char *name);
void __VELDO_nvtxDomainNameCategoryW(nvtxDomainHandle_t domain, uint32_t category, const wchar_t *name);
nvtxStringHandle_t __VELDO_nvtxDomainRegisterStringA(nvtxDomainHandle_t domain, const char *string);
nvtxStringHandle_t __VELDO_nvtxDomainRegisterStringW(nvtxDomainHandle_t domain, const wchar_t *string);
nvtxDomainHandle_t __VELDO_nvtxDomainCreateA(const char *name);
nvtxDomainHandle_t __VELDO_nvtxDomainCreateW(const wchar_t *name);
void __VELDO_nvtxDomainDestroy(nvtxDomainHandle_t domain);

/* The body of a wrapper: the call, or with NVTX_DISABLE what an unattached
 * tools API gives (the arguments are then unused). */
#ifdef NVTX_DISABLE
#define QUORVANE_NVTX_VOID(call, unused) unused
/* The call expression is dropped, so no __VELDO_ symbol is referenced and nothing needs linking;
   VALUE returns its second argument, and VOID's argument casts silence unused-parameter warnings. */
#define QUORVANE_NVTX_VALUE(call, disabled) return disabled
#else
/* Enabled, each macro places the export call unchanged; VOID is used as a statement and VALUE
   returns the export's result. */
#define QUORVANE_NVTX_VOID(call, unused) call
#define QUORVANE_NVTX_VALUE(call, disabled) return call
#endif

/* Nothing to initialize: the library is ready when it is loaded. */
QUORVANE_NVTX_INLINE void nvtxInitialize(const void *reserved) { (void)reserved; }

/* The attribute pointer is passed through as given, even when null. */
QUORVANE_NVTX_INLINE void nvtxMarkEx(const nvtxEventAttributes_t *eventAttrib) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxMarkEx(eventAttrib), (void)eventAttrib);
}
QUORVANE_NVTX_INLINE void nvtxMarkA(const char *message) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxMarkA(message), (void)message);
}
QUORVANE_NVTX_INLINE void nvtxMarkW(const wchar_t *message) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxMarkW(message), (void)message);
}
QUORVANE_NVTX_INLINE nvtxRangeId_t nvtxRangeStartEx(const nvtxEventAttributes_t *eventAttrib) {
    /* With NVTX_DISABLE this expands to return ((void)eventAttrib, (nvtxRangeId_t)0); the comma
       operator evaluates the cast and yields 0. */
    QUORVANE_NVTX_VALUE(__VELDO_nvtxRangeStartEx(eventAttrib), ((void)eventAttrib, (nvtxRangeId_t)0));
}
QUORVANE_NVTX_INLINE nvtxRangeId_t nvtxRangeStartA(const char *message) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxRangeStartA(message), ((void)message, (nvtxRangeId_t)0));
}
QUORVANE_NVTX_INLINE nvtxRangeId_t nvtxRangeStartW(const wchar_t *message) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxRangeStartW(message), ((void)message, (nvtxRangeId_t)0));
}
QUORVANE_NVTX_INLINE void nvtxRangeEnd(nvtxRangeId_t id) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxRangeEnd(id), (void)id);
}
QUORVANE_NVTX_INLINE int nvtxRangePushEx(const nvtxEventAttributes_t *eventAttrib) {
    /* Disabled, it returns NVTX_NO_PUSH_POP_TRACKING, which is -2, rather than a depth. */
    QUORVANE_NVTX_VALUE(__VELDO_nvtxRangePushEx(eventAttrib), ((void)eventAttrib, NVTX_NO_PUSH_POP_TRACKING));
}
QUORVANE_NVTX_INLINE int nvtxRangePushA(const char *message) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxRangePushA(message), ((void)message, NVTX_NO_PUSH_POP_TRACKING));
}
QUORVANE_NVTX_INLINE int nvtxRangePushW(const wchar_t *message) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxRangePushW(message), ((void)message, NVTX_NO_PUSH_POP_TRACKING));
}
/* Pop has no argument to discard, so its disabled form is just the constant. */
QUORVANE_NVTX_INLINE int nvtxRangePop(void) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxRangePop(), NVTX_NO_PUSH_POP_TRACKING);
}
/* The category number here matches the category field of nvtxEventAttributes_t. */
QUORVANE_NVTX_INLINE void nvtxNameCategoryA(uint32_t category, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCategoryA(category, name), ((void)category, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCategoryW(uint32_t category, const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCategoryW(category, name), ((void)category, (void)name));
}
/* The thread id is taken as a uint32_t and passed on unchanged. */
QUORVANE_NVTX_INLINE void nvtxNameOsThreadA(uint32_t threadId, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameOsThreadA(threadId, name), ((void)threadId, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameOsThreadW(uint32_t threadId, const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameOsThreadW(threadId, name), ((void)threadId, (void)name));
}

/* A null domain is the default domain, the one the functions above use. */
QUORVANE_NVTX_INLINE void nvtxDomainMarkEx(nvtxDomainHandle_t domain, const nvtxEventAttributes_t *eventAttrib) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxDomainMarkEx(domain, eventAttrib), ((void)domain, (void)eventAttrib));
}
QUORVANE_NVTX_INLINE nvtxRangeId_t nvtxDomainRangeStartEx(nvtxDomainHandle_t domain,
                                                          const nvtxEventAttributes_t *eventAttrib) {
    /* The disabled expression discards both arguments and yields the range id 0. */
    QUORVANE_NVTX_VALUE(__VELDO_nvtxDomainRangeStartEx(domain, eventAttrib),
                       ((void)domain, (void)eventAttrib, (nvtxRangeId_t)0));
}
QUORVANE_NVTX_INLINE void nvtxDomainRangeEnd(nvtxDomainHandle_t domain, nvtxRangeId_t id) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxDomainRangeEnd(domain, id), ((void)domain, (void)id));
}
QUORVANE_NVTX_INLINE int nvtxDomainRangePushEx(nvtxDomainHandle_t domain, const nvtxEventAttributes_t *eventAttrib) {
    /* The disabled expression discards both arguments and yields NVTX_NO_PUSH_POP_TRACKING. */
    QUORVANE_NVTX_VALUE(__VELDO_nvtxDomainRangePushEx(domain, eventAttrib),
                       ((void)domain, (void)eventAttrib, NVTX_NO_PUSH_POP_TRACKING));
}
QUORVANE_NVTX_INLINE int nvtxDomainRangePop(nvtxDomainHandle_t domain) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxDomainRangePop(domain), ((void)domain, NVTX_NO_PUSH_POP_TRACKING));
}
/* Resources are not tracked: creation gives a null handle, as an
 * unattached tools API does, and destroying one does nothing. */
QUORVANE_NVTX_INLINE nvtxResourceHandle_t nvtxDomainResourceCreate(nvtxDomainHandle_t domain,
                                                                   nvtxResourceAttributes_t *attribs) {
    (void)domain;
    (void)attribs;
    /* Neither argument is read, whether or not NVTX_DISABLE is defined. */
    return (nvtxResourceHandle_t)0;
}
/* It does nothing with any handle, including the null one that creation returns. */
QUORVANE_NVTX_INLINE void nvtxDomainResourceDestroy(nvtxResourceHandle_t resource) { (void)resource; }
QUORVANE_NVTX_INLINE void nvtxDomainNameCategoryA(nvtxDomainHandle_t domain, uint32_t category, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxDomainNameCategoryA(domain, category, name),
                       ((void)domain, (void)category, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxDomainNameCategoryW(nvtxDomainHandle_t domain, uint32_t category,
                                                  const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxDomainNameCategoryW(domain, category, name),
                       ((void)domain, (void)category, (void)name));
}
/* Disabled, it returns null, which is also the first registered string's handle. */
QUORVANE_NVTX_INLINE nvtxStringHandle_t nvtxDomainRegisterStringA(nvtxDomainHandle_t domain, const char *string) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxDomainRegisterStringA(domain, string),
                       ((void)domain, (void)string, (nvtxStringHandle_t)0));
}
QUORVANE_NVTX_INLINE nvtxStringHandle_t nvtxDomainRegisterStringW(nvtxDomainHandle_t domain,
                                                                  const wchar_t *string) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxDomainRegisterStringW(domain, string),
                       ((void)domain, (void)string, (nvtxStringHandle_t)0));
}
/* Disabled, it returns null, the same handle that the domain functions treat as the default
   domain. */
QUORVANE_NVTX_INLINE nvtxDomainHandle_t nvtxDomainCreateA(const char *name) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxDomainCreateA(name), ((void)name, (nvtxDomainHandle_t)0));
}
QUORVANE_NVTX_INLINE nvtxDomainHandle_t nvtxDomainCreateW(const wchar_t *name) {
    QUORVANE_NVTX_VALUE(__VELDO_nvtxDomainCreateW(name), ((void)name, (nvtxDomainHandle_t)0));
}
QUORVANE_NVTX_INLINE void nvtxDomainDestroy(nvtxDomainHandle_t domain) {
    /* Forwards the handle unchanged; a null handle is passed to the library like any other. */
    QUORVANE_NVTX_VOID(__VELDO_nvtxDomainDestroy(domain), (void)domain);
}

#ifdef UNICODE
/* With UNICODE defined, each unsuffixed name maps to its W form, which takes wchar_t strings;
   functions without string arguments, such as nvtxRangeEnd and nvtxRangePop, need no mapping. */
#define nvtxMark nvtxMarkW
#define nvtxRangeStart nvtxRangeStartW
#define nvtxRangePush nvtxRangePushW
#define nvtxNameCategory nvtxNameCategoryW
#define nvtxNameOsThread nvtxNameOsThreadW
#define nvtxDomainCreate nvtxDomainCreateW
#define nvtxDomainRegisterString nvtxDomainRegisterStringW
#define nvtxDomainNameCategory nvtxDomainNameCategoryW
#else
/* Without UNICODE, each unsuffixed name maps to its A form, which takes char strings. */
#define nvtxMark nvtxMarkA
#define nvtxRangeStart nvtxRangeStartA
#define nvtxRangePush nvtxRangePushA
#define nvtxNameCategory nvtxNameCategoryA
#define nvtxNameOsThread nvtxNameOsThreadA
#define nvtxDomainCreate nvtxDomainCreateA
#define nvtxDomainRegisterString nvtxDomainRegisterStringA
#define nvtxDomainNameCategory nvtxDomainNameCategoryA
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_NVTX3_NVTOOLSEXT_H */
