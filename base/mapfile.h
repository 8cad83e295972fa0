// The base library's files: a data file is read whole into memory,
// read-only, within a limit for its kind; a new file is written through a
// writable mapping that grows as writes need it.
//
// Every open record stands in one process-wide list (newest first) and is
// closed at process exit, and when the report box is answered Abort, if its
// owner did not close it; a writable file is then still cut to its used
// length. Reads, creates and closes happen on one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

// Bits of MappedFile.flags.
constexpr uint32_t MF_OWNED = 0x01;            // the record is the library's, freed at close
constexpr uint32_t MF_WRITABLE = 0x02;         // created writable
constexpr uint32_t MF_RECORD_HEAP = 0x1000000; // the file is a record heap

// An open file. The 16 words from `word0` to `word15` are the header of a
// record-heap file, in file order; `used` and `position` serve every
// writable file.
struct MappedFile {
  MappedFile* next;      // link of the open-file list
  char* name;            // copy of the file name, freed at close
  uint32_t flags;        // MF_* bits
  HANDLE handle;         // the open file of a writable one
  uint32_t word0;
  uint32_t word1;
  uint32_t used;         // read-only: the file size; writable: the largest end written
  uint32_t free_head;    // record heap: offset of the first free node
  uint32_t position;     // writable: where the next write at the current position goes
  uint32_t state;        // record heap: bit 0 set at every close that writes the header
  uint32_t root_offset;  // record heap: the root record's data, 0 none, 1 not stored yet
  uint32_t root_length;  // record heap: the root record's length
  uint32_t word8[8];     // words 8 to 15
  void* view;            // the bytes read, or a writable file's mapped view; null for an empty read-only file
  std::vector<uint8_t>* bytes;  // read-only: what holds the bytes read, freed at close
  uint32_t mapped_size;  // the size of the view: the bytes read, or the writable mapping's
  uint32_t growth;       // writable: smallest step by which the mapping grows
  void* root_data;       // record heap: the root record's bytes in memory, null = none
};

// A position of bl_file_write_at that means "at the current position".
constexpr uint32_t BL_FILE_CURRENT = 0xFFFFFFFF;

// The most bl_file_map reads of a file whose caller names no limit of its
// own kind. Twice the largest picture's pixels (base/picture_limit.h) and
// more than any file the game ships; reading that many bytes of a file
// with holes takes well under a second.
constexpr uint64_t BL_FILE_READ_LIMIT = uint64_t{512} << 20;

// Reads the whole file into memory, as the read-only view of a cleared
// `file`, or of a record of the library when `file` is null. It keeps the
// name its callers know it by, though it maps nothing: a mapped file that
// another user shortens raises SIGBUS in the reader, a copy cannot. The file is
// opened as platform/files/file_read.h opens a file (a regular file only,
// nothing waited on), read to where it ends, whatever length it said, and
// closed; one longer than `limit` (or 4 GiB - 1), from its length or as it
// is read, is refused. The view is the file as it was, whatever happens to
// the file afterwards (a file cut shorter while it was read gives what it
// still had). Sets ErrorBlock.code to 0, -17 (cannot open or read), -26 (longer
// than the limit) or -2 (no memory) and raises nothing; null on failure.
MappedFile* bl_file_map(MappedFile* file, const char* name, uint64_t limit = BL_FILE_READ_LIMIT);
// Creates (or truncates) the file and maps `initial_size` bytes writable;
// the mapping grows by at least `growth` bytes when a write needs room.
// Sets ErrorBlock.code to 0, -18 (cannot create; also an initial size of 0)
// or -2, raises nothing; null on failure.
MappedFile* bl_file_create(MappedFile* file, const char* name, uint32_t initial_size, uint32_t growth);
// Writes `length` bytes at `position` (BL_FILE_CURRENT, or -2 read as
// signed, for the current position), growing the mapping as needed; null
// `data` only reserves the room. 0, or a negative code: -66 when the file
// has no view (not raised); -20 when the mapping cannot grow, -26 when the end
// would pass 4 GiB (both raised here with the file's name, the growth
// failure with the system's text; inside the error handler it is only
// returned). A read-only file writes nothing and answers 0.
int32_t bl_file_write_at(MappedFile* file, uint32_t position, const void* data, uint32_t length);
// Frees the bytes read or unmaps the view, and closes; a writable file is
// cut to `length`, or to `used` when `length` is 0. Keeps the thread's
// last-error value. Null is ignored.
void bl_file_close(MappedFile* file, uint32_t length);
// Closes every open file (record heaps through the closer installed by
// bl_file_set_heap_closer), each with length 0.
void bl_file_close_all();

// The function that closes a record-heap file in bl_file_close_all
// (null: bl_file_close with length 0).
void bl_file_set_heap_closer(void (*closer)(MappedFile* file));
// The function that writes a writable record-heap file's header into its
// view; bl_file_close calls it before unmapping, so the header reaches the
// file however the file is closed (null: none).
void bl_file_set_heap_header_writer(void (*writer)(MappedFile* file));
// Head of the open-file list (newest first), for diagnostics and tests.
MappedFile* bl_file_open_list();

// The same as the functions above, raising a failure with the file's name
// (a Retry answer breaks into the debugger). A write failure that
// bl_file_write_at raised already is not raised again.
MappedFile* bl_file_map_or_raise(MappedFile* file, const char* name, uint64_t limit = BL_FILE_READ_LIMIT);
MappedFile* bl_file_create_or_raise(MappedFile* file, const char* name, uint32_t initial_size,
                                    uint32_t growth);
int32_t bl_file_write_at_or_raise(MappedFile* file, uint32_t position, const void* data, uint32_t length);
