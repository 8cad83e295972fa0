// The configuration store: named text variables, read once from a
// "name = value" text file at start-up and written back whole at exit.
// Names compare without regard to ASCII letter case and keep the spelling of
// their first creation; a missing variable reads as "" or 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace plat {
class ConfigFile;
}

struct cfgVarTy {
  char* name;   // owned copy
  char* value;  // owned copy; null only between creation and the first assignment
};

class cfgCTy {
 public:
  cfgCTy();
  virtual ~cfgCTy();
  cfgCTy(const cfgCTy&) = delete;
  cfgCTy& operator=(const cfgCTy&) = delete;

  // The first variable of that name in creation order, or null.
  cfgVarTy* Find(const char* name) const;
  // The existing variable, or a new one (value null) appended at the end.
  cfgVarTy* Add(const char* name);
  // Creates the variable when needed and replaces its value by a copy.
  cfgVarTy* SetStr(const char* name, const char* text);
  // Creates the variable when needed; the value becomes the decimal text.
  cfgVarTy* SetInt(const char* name, int32_t value);
  // Stores the decimal text only when the variable exists.
  void UpdateInt(const char* name, int32_t value);
  // The value, or "" when the variable does not exist.
  const char* GetStr(const char* name) const;
  // The value's leading decimal integer (blanks and sign allowed, 0 without
  // digits or variable), saturated to the 32-bit range.
  int32_t GetInt(const char* name) const;

  // Reads the file's pairs in order; later lines win. A missing file reads
  // nothing; a malformed line raises its error (severity 4) and ends the
  // reading, the lines before it keeping their values. The file is found at
  // the first Load (or Save) of a name and held from then on (File()): its
  // folder, its name there and which file it is. A name that leads through
  // a link another user may have planted (the link rule of
  // platform/files/path_walk.h) is not read, nor a file longer than CFG_FILE_MAX:
  // either is left alone for good (ConfigFile::Unfollowed), the log says
  // so, and Save refuses to write it, as it does a file that is there but
  // cannot be read. The file is read to its end, whatever length it says it
  // has (a file that says 0 may hold settings), and refused as one too
  // long when that end lies past CFG_FILE_MAX.
  void Load(const char* file_name);
  // Writes every variable in creation order into the file held for that
  // name (a name never used before is found for this save alone), one way
  // chosen for what stands there. A regular file with one name that a new
  // file can stand in for (same owner, group, mode, ACL and extended
  // attributes) gets a new temporary file of its own beside it (never one
  // that stands there already), flushed to the disk, which then replaces the
  // file, so that a failed save never leaves half a file. Any other regular
  // file is written in place: a file with a second name, one whose owner,
  // group or attributes a new file would not keep, one in a folder that
  // takes no new file; in place, a shorter text is padded with comment lines
  // and cut only afterwards, so that the file reads at every moment as the
  // old text or the new. What is not a regular file (/dev/null, a device, a
  // FIFO) is written as a plain write writes it, waiting neither for a
  // FIFO's reader nor long on one that does not read. A file the player may
  // not write (for root: one with no write bit) is not written: the save is
  // refused. Nothing is written into a file other than the one held: where
  // the name has come to lead elsewhere, the new place is taken only when
  // every folder and link on the way is the player's own (an editor that
  // renames); otherwise only the name itself is replaced by a new file, or,
  // where the folder does not allow that, the save is refused. A save in
  // place that another program's save overtakes, giving the name to a new
  // file while this one writes the old, fails (ESTALE): the name keeps the
  // other program's text whole and this text is not written over it.
  // False when the file could not be written, with errno telling why,
  // SaveFailedFile() naming the file or folder that failed, SaveFailedWhy()
  // saying why in words, SaveFailedLeft() what it left, and an entry in the
  // log naming all three; the file is then left as it was, but for the save
  // in place overtaken. When the last Load of this file ended at a
  // malformed line, the lines it did not read would go: the old text is
  // first kept, made the same way as a new file, in a ".bak" beside the
  // file, or the save fails. A file that another writer has made longer
  // than CFG_FILE_MAX since it was read costs the save no more than one at
  // that length: it is never copied, and the log says what became of it.
  // Replaced, it is kept as it is as the ".bak" (it takes that name too);
  // written in place, the text goes over its start and the file is cut to
  // it (the game would read it no longer), and no ".bak" is kept.
  bool Save(const char* file_name) const;
  // The file (or folder) whose step failed in the last Save that failed,
  // named from the file name given to Save: that name itself, or a
  // temporary, the backup, a link's target or the folder.
  const std::string& SaveFailedFile() const { return save_failed_file_; }
  // Why the last Save that failed failed, in words.
  const std::string& SaveFailedWhy() const { return save_failed_why_; }
  // What the last Save that failed left, in words: "the file is left as it
  // was", or, overtaken in place, where its text went.
  const std::string& SaveFailedLeft() const { return save_failed_left_; }
  // The configuration file held since the first Load or Save; null before.
  plat::ConfigFile* File() const { return file_.get(); }

  uint32_t Count() const { return count_; }
  const cfgVarTy* At(uint32_t index) const { return index < count_ ? vars_[index] : nullptr; }

 private:
  uint32_t count_ = 0;
  cfgVarTy** vars_ = nullptr;
  mutable std::string unread_file_;  // the file whose last Load ended before its end; Save keeps it once
  mutable std::string save_failed_file_;
  mutable std::string save_failed_why_;
  mutable std::string save_failed_left_;
  mutable std::unique_ptr<plat::ConfigFile> file_;

  // The held file of `file_name`, found now when none is held; null when
  // another name is held.
  plat::ConfigFile* FileOf(const char* file_name) const;
};

// Buffer size of a name or value read by cfg_next_pair: lines are read in
// pieces of at most CFG_LINE_MAX - 1 characters.
constexpr size_t CFG_LINE_MAX = 1024;

// The longest configuration file read. The game writes some forty short
// lines, under 4 KiB; 64 KiB leaves room for every value at its longest
// and for the comments a player adds. A longer file is neither read nor
// saved over: a file with holes costs whoever made it no disk, and a file
// of a gigabyte took seconds to read and gigabytes to save.
constexpr uint64_t CFG_FILE_MAX = 64 * 1024;

// The file functions behind Load.
// The file's text (at most CFG_FILE_MAX bytes, read to its end) as a
// stream; null when it cannot be opened or is not read.
FILE* cfg_open_read(const char* file_name);
// The next pair: 1 with name and value (buffers of CFG_LINE_MAX bytes), 0 at
// the end of the file, for a null file, or after raising "Empty variable
// name" or "Invalid line".
int cfg_next_pair(FILE* file, char* name, char* value);
// One line "name = value"; a value that would not read back as itself
// (blanks at its ends, "--", control characters, a leading quote) is
// written in double quotes with backslash escapes. False on a write error.
bool cfg_write_pair(FILE* file, const char* name, const char* value);
void cfg_close(FILE* file);  // nothing for null
