// Removed once the runtime core has sources of its own.
