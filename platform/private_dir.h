// The player's own folder for locks and sockets: a place no other user can
// make a name in, so no other user can take a lock first or answer for the
// program.
#pragma once

#include <string>

namespace plat {

// The folder `name` of the player's own, made on first use:
// /tmp/<name>-<euid>, or, only where that cannot be had (another user made
// the name first), <name> inside /run/user/<euid> when that is a folder of
// the player's that no one else may enter. Either is used only when it is a
// folder (not a link), owned by the player, with mode 0700 (a folder of the
// player's that others may read but not write is narrowed to 0700). The
// environment plays no part: a start from a terminal of su or sudo, without
// XDG_RUNTIME_DIR, finds the same folder as one from the desktop. Empty
// when neither can be had; then *why, when given, says why in a sentence.
std::string private_folder(const char* name, std::string* why = nullptr);

// A file name for `key` in the private folder: "<kind>-" and 16 hex digits
// of the key's 64-bit FNV-1a hash, short enough for any folder and for a
// socket's address.
std::string private_name(const char* kind, const std::string& key);

}  // namespace plat
