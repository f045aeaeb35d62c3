// Replaced by the device-node preload library.
