// The one way the program opens a file to read it (the matching half of
// file_write.h).
//
// Whoever may add names where the program reads (a shared DATA folder, the
// folder a configuration is in, a temporary folder) may put anything under
// a name: a FIFO that never answers, a device, a link to the player's
// terminal, or a file with holes that costs them no disk but is as long as
// they like. So a file is opened without waiting (O_NONBLOCK, O_NOCTTY),
// only a regular file is taken, and its length is checked against a limit
// for its kind before anything is read. The length a file says it has is
// trusted no further than that: a /proc file and a file of some FUSE file
// systems say 0 and hold more, and a file may grow while it is read. Every
// read goes on until the file ends (a read gives nothing) or its limit is
// passed, whichever comes first, and a file found longer than its limit so
// is refused as one whose length says so.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plat {

// The errno of a name under which stands something other than a regular
// file or a folder (a FIFO, a device, a socket, or a link to one), as the
// kernel answers for a FIFO or device it cannot open.
constexpr int kNotARegularFile = ENXIO;
// The errno of a file longer than the limit it was opened with.
constexpr int kFileTooLarge = EFBIG;
// The errno of a name reached through a link that the link rule of
// path_walk.h does not follow, as the kernel answers an open that may not
// follow a link.
constexpr int kLinkNotFollowed = ELOOP;
// The errno of a name whose links go round in a loop or run past 40 in a
// row: apart from kLinkNotFollowed, so that a loop is not called a link
// left unfollowed. No open or read answers EMLINK of itself.
constexpr int kTooManyLinks = EMLINK;

// What a request to end the program (platform_termination_requested,
// platform/window/messages.h) does to a read.
enum class OnEnd {
  // Stops it with EINTR between two pieces of 4 MiB: the reads the game
  // makes while it plays (pictures, archives, sounds of many MiB), which
  // would keep the end waiting for seconds. The request is looked at only
  // once a whole piece has been read since it was last looked at, so that
  // a file shorter than a piece is always read to its end.
  Stop,
  // Lets it finish: the configuration's reads, which the save made as the
  // game ends needs whole.
  Finish,
};

// Opens what `path` names ("\" taken as "/"; links followed by the link
// rule of path_walk.h) for reading when it is a regular file of at most
// `limit` bytes. The descriptor blocks as usual and is closed on exec.
// `*size`, when given, gets where the file ends at the open, found by
// reading on from the length it says (a few reads of one byte, nothing
// held), for a reader that must know its end before it reads (a zip
// archive's directory lies there); a file found to go on past `limit` so
// is refused as one whose length says so. A reader of the whole file needs
// no size: read_all finds the end as it reads. -1 with errno: as open(2),
// EISDIR for a folder, kNotARegularFile, kFileTooLarge, kLinkNotFollowed,
// kTooManyLinks, or as read_within.
int open_read(const std::string& path, uint64_t limit, uint64_t* size = nullptr);
// The same for the one name `name` in the folder open as `folder` (any
// descriptor of a folder, O_PATH too), which the caller holds.
int open_read_in(int folder, const std::string& name, uint64_t limit, uint64_t* size = nullptr);
// The same for the file held as `handle` (an O_PATH handle will do).
int open_read_held(int handle, uint64_t limit, uint64_t* size = nullptr);

// The file opened by open_read as a C stream for binary reading, read to
// its end within `limit`: a read that finds bytes past the limit fails
// with kFileTooLarge. SEEK_END counts from where the file ended at the open
// (open_read's size), or from the furthest byte read when that lies
// beyond. Null with errno set.
std::FILE* fopen_read(const std::string& path, uint64_t limit);

// Reads the whole file that `fd` holds into `out`, up to where it ends,
// taking at once as much room as its length says. False with errno set
// when a read fails, kFileTooLarge for a file found longer than `limit`
// bytes, and EINTR where a request to end stops it (OnEnd::Stop).
bool read_all(int fd, uint64_t limit, std::vector<uint8_t>* out, OnEnd on_end = OnEnd::Stop);
// Reads up to `n` bytes at `offset` of the file open as `fd` into `to`,
// on through interruptions: the bytes read, fewer where the file ends (it
// may have been cut shorter since it was opened), where a read fails, or
// where a request to end stops it (EINTR, OnEnd::Stop). `*error`, when
// given, gets the failed read's errno, 0 when none failed.
size_t read_at(int fd, void* to, size_t n, uint64_t offset, int* error = nullptr, OnEnd on_end = OnEnd::Stop);
// read_at for a reader of a file of at most `limit` bytes: the bytes read,
// or -1 with errno set when a read fails, and kFileTooLarge when the file
// holds a byte past the limit where the reading reaches it. Nothing past
// the limit is ever given out.
int64_t read_within(int fd, void* to, size_t n, uint64_t offset, uint64_t limit);
// open_read and read_all in one; the descriptor is closed again.
bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out);

// Why a file was not read, in words for the log and standard error:
// "not a regular file" for kNotARegularFile, "larger than <limit> bytes"
// for kFileTooLarge, "a link that is not followed" for kLinkNotFollowed,
// "links that go round in a loop or are more than 40" for kTooManyLinks,
// strerror's text for any other errno.
std::string read_failure(int error, uint64_t limit);

}  // namespace plat
