// Runtime compilation: built by its own subsystem.
