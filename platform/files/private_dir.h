// The player's own folder for locks and sockets: a place no other user can
// make a name in, so no other user can take a lock first or answer for the
// program.
#pragma once

#include <string>

namespace plat {

// The folder `name` of the player's own, made on first use: <name> inside
// the login's runtime folder /run/user/<euid> where that is a folder of the
// player's that no one else may enter, and /tmp/<name>-<euid> only where
// there is no such runtime folder. Either is used only when it is a folder
// (not a link), owned by the player, with mode 0700 (a folder of the
// player's that others may read but not write is narrowed to 0700).
//
// The choice is one no other user can move: the runtime folder is made and
// removed by the system alone, so every start of the player makes the same
// choice whatever another user makes or removes in /tmp. Where the runtime
// folder is the player's, a fault inside it gives no folder rather than
// one in /tmp; where there is none and another user holds the name in /tmp,
// there is no folder either. The environment plays no part: a start from a
// terminal of su or sudo, without XDG_RUNTIME_DIR, finds the same folder as
// one from the desktop. Empty when no folder can be had; then *why, when
// given, says why in a sentence.
std::string private_folder(const char* name, std::string* why = nullptr);

// A file name for `key` in the private folder: "<kind>-" and 16 hex digits
// of the key's 64-bit FNV-1a hash, short enough for any folder and for a
// socket's address.
std::string private_name(const char* kind, const std::string& key);

// Where private_folder looks: `tmp` stands for /tmp and `run_user` for
// /run/user.
struct PrivateRoots {
  std::string tmp = "/tmp";
  std::string run_user = "/run/user";
};

// private_folder in the places `roots`. The program's private_folder looks
// in the real ones (its own file, private_folder.cpp); a test program links
// one of its own in its place that looks in a folder of the tests'
// (platform/test/test_private_roots.cpp), so nothing a test can set is in the
// program.
std::string private_folder_in(const PrivateRoots& roots, const char* name, std::string* why = nullptr);

}  // namespace plat
