// Test support linked into every test executable, and into the fuzz and
// benchmark programs with their private folders
// (platform/test/test_private_roots.cpp).
#pragma once

// Removes the folder `path` and all it holds, opening first any folder a
// test left closed to its owner. It never crosses a mount point and never
// follows a link.
void vr_test_remove_tree(const char* path);
