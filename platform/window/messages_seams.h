// Seams of the message queue (messages.h): calls by which a test feeds it
// events and sets the request to end the program. Defined in messages.cpp;
// the program never calls them.
#pragma once

union SDL_Event;

// Feeds an SDL event to the queue as if SDL had reported it.
void messages_test_inject(const SDL_Event& event);
// Sets or clears the request to end (platform_termination_requested) as a
// signal sets it, without the WM_CLOSE a signal brings, so that a test sees
// what a read or a save does once the game is asked to end.
void messages_test_request_end(bool requested);
