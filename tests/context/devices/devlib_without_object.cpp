// Stands in for a device library file that loads but exports no device
// library object.
extern "C" {
__attribute__((visibility("default"))) int quorvaneTestDeviceLibraryMarker = 1;
}
