// Seams of the input state (input.h): a call by which a test starts from no
// key, button or cursor state. Defined in input.cpp; the program never
// calls it.
#pragma once

// Forgets key, button and cursor state and the cursor counter.
void input_test_reset();
