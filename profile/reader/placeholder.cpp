// Profile reader: built by its own subsystem.
