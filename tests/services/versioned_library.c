/* Found by the loader tests only under its versioned file name. */
int quorvaneTestLibraryMarker(void) { return 4242; }
