"""Client library of the deskora platform, as far as a node's console needs it."""
