// Room kept back for the moment an allocation fails: the JSON library's destructor
// allocates a stack to take a nested value apart, so unwinding from a std::bad_alloc
// through a half-built reply could itself fail, inside a destructor, and end the program.
#pragma once

namespace quorvel::app {

// Holds a reserve of a few MiB, taking it again if it was spent, and installs (once) the
// handler that gives it back when an allocation fails and then throws std::bad_alloc, so
// that the unwinding has room. Called before each command; cheap when the reserve is held.
void keep_memory_reserve();

}  // namespace quorvel::app
