// Test support linked into every test executable (cmake/test_own_folder.cpp).
#pragma once

// Removes the folder `path` and all it holds, opening first any folder a
// test left closed to its owner. It never crosses a mount point and never
// follows a link.
void vr_test_remove_tree(const char* path);
