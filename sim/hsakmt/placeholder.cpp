// Replaced by the simulated HSAKMT library.
