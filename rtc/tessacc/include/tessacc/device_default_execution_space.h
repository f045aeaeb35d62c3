// Included last by tessacc for -default-device: every function declared
// from here on without an execution space is a device function (and a host
// one, which a device-only compile never emits), as NVIDIA's runtime
// compiler treats them under that option.
#pragma clang force_cuda_host_device begin
