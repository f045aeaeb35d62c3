// Tools extension: built by its own subsystem.
