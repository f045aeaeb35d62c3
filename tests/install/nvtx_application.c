/* An NVTX-annotated program built as users build it against the installed
 * tree: the NVTX headers under both include names, -lquorvane_ToolsExt.
 * Compiled as C and as C++, and once with NVTX_DISABLE and no library. It
 * prints what the calls return. */
#include <stdio.h>

#include <nvToolsExt.h>
#include <nvtx3/nvToolsExt.h>
#include <nvtx3/nvToolsExtCuda.h>
#include <nvtx3/nvToolsExtCudaRt.h>

int main(void) {
    nvtxEventAttributes_t attributes = {0};
    nvtxDomainHandle_t domain = nvtxDomainCreateA("application");
    nvtxStringHandle_t first = nvtxDomainRegisterStringA(domain, "first");
    nvtxStringHandle_t second = nvtxDomainRegisterStringA(domain, "second");
    nvtxStringHandle_t wide = nvtxDomainRegisterStringW(domain, L"wide");
    int push, inner, popInner, popOuter, unmatched;
    nvtxRangeId_t start, next;

    attributes.version = NVTX_VERSION;
    attributes.size = NVTX_EVENT_ATTRIB_STRUCT_SIZE;
    attributes.colorType = NVTX_COLOR_ARGB;
    attributes.color = 0xff00ff00u;
    attributes.messageType = NVTX_MESSAGE_TYPE_REGISTERED;
    attributes.message.registered = second;
    nvtxNameOsThreadA(1, "main");
    nvtxNameCategoryA(1, "work");
    nvtxNameCudaDeviceA(0, "first device");
    nvtxNameCuStreamA(0, "default stream");
    nvtxMarkA("start");
    push = nvtxRangePushA("outer");
    inner = nvtxDomainRangePushEx(domain, &attributes);
    nvtxDomainMarkEx(domain, &attributes);
    popInner = nvtxDomainRangePop(domain);
    popOuter = nvtxRangePop();
    unmatched = nvtxDomainRangePop(domain);
    start = nvtxDomainRangeStartEx(domain, &attributes);
    next = nvtxRangeStart("default");
    nvtxDomainRangeEnd(domain, start);
    nvtxRangeEnd(next);
    nvtxDomainDestroy(domain);
    printf("strings %d %d %d\n", (int)(size_t)first, (int)(size_t)second, (int)(size_t)wide);
    printf("push %d %d pop %d %d %d\n", push, inner, popInner, popOuter, unmatched);
    printf("ranges %d %d\n", (int)start, (int)next);
    return 0;
}
