// A library that provides nothing: it stands where a test needs a GL
// library present but without the functions the runtime looks for.
extern "C" {
__attribute__((visibility("default"))) int qvglEmptyLibrary = 1;
}
