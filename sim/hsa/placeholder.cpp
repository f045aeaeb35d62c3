// Replaced by the simulated HSA runtime.
