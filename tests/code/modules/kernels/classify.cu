// The device function the sample kernels call but do not define: loaded
// beside them in one module, it resolves their reference at link time.
extern "C" __attribute__((device)) int classify(int value) { return value > 0 ? 1 : 0; }
