// The one way the program opens a file to read it (the matching half of
// file_write.h).
//
// Whoever may add names where the program reads (a shared DATA folder, the
// folder a configuration is in, a temporary folder) may put anything under
// a name: a FIFO that never answers, a device, a link to the player's
// terminal, or a file with holes that costs them no disk but is as long as
// they like. So a file is opened without waiting (O_NONBLOCK, O_NOCTTY),
// only a regular file is taken, its length is checked once against a limit
// for its kind before anything is read, and nothing past the length it had
// then is ever read, however it grows meanwhile.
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
// path_walk.h does not follow (or past 40 links), as the kernel answers
// an open that may not follow a link.
constexpr int kLinkNotFollowed = ELOOP;

// Opens what `path` names ("\" taken as "/"; links followed by the link
// rule of path_walk.h) for reading when it is a regular file of at most
// `limit` bytes. The descriptor blocks as usual and is closed on exec.
// `*size`, when given, gets the file's length at the open: read no further.
// -1 with errno: as open(2), EISDIR for a folder, kNotARegularFile,
// kFileTooLarge, kLinkNotFollowed.
int open_read(const std::string& path, uint64_t limit, uint64_t* size = nullptr);
// The same for the one name `name` in the folder open as `folder` (any
// descriptor of a folder, O_PATH too), which the caller holds.
int open_read_in(int folder, const std::string& name, uint64_t limit, uint64_t* size = nullptr);

// The file opened by open_read as a C stream for binary reading, which
// ends at the length the file had when it was opened. Null with errno set.
std::FILE* fopen_read(const std::string& path, uint64_t limit);

// Reads the whole file that `fd` holds, `size` bytes long (as open_read
// gave), into `out`; a file cut shorter since gives what it still has.
// False with errno set when a read fails; EINTR when the program was asked
// to end meanwhile (platform_termination_requested, messages.h): the file
// is read in pieces, and a request to end stops the reading between two.
bool read_all(int fd, uint64_t size, std::vector<uint8_t>* out);
// The same into the `size` bytes at `out`: the bytes read, fewer for a
// file cut shorter since, or -1 with errno set (EINTR as for read_all).
int64_t read_into(int fd, uint64_t size, void* out);
// Reads up to `n` bytes at `offset` of the file open as `fd` into `to`,
// on through interruptions: the bytes read, fewer where the file ends (it
// may have been cut shorter since it was opened), where a read fails, or
// where a request to end stops it (EINTR). `*error`, when given, gets the
// failed read's errno, 0 when none failed.
size_t read_at(int fd, void* to, size_t n, uint64_t offset, int* error = nullptr);
// open_read and read_all in one; the descriptor is closed again.
bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out);

// Why a file was not read, in words for the log and standard error:
// "not a regular file" for kNotARegularFile, "larger than <limit> bytes"
// for kFileTooLarge, "a link that is not followed" for kLinkNotFollowed,
// strerror's text for any other errno.
std::string read_failure(int error, uint64_t limit);

}  // namespace plat
