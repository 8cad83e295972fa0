// The configuration's save as files: a text written into the file held for
// the configuration's name (ConfigFile) one way, chosen once for each save,
// the old text kept beside it first where asked, and the checks that keep a
// save from writing into a file the game did not read. What the text says
// and what the player is told are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

class ConfigFile;

// Text of exactly `size` bytes that the configuration's reader takes as
// nothing (comment and blank lines). A save in place pads a text shorter
// than the old one with it.
using ConfigPadding = std::string (*)(size_t size);

// Where a save failed.
enum class ConfigSaveFailure {
  None,       // it did not: the text is under the name
  File,       // the configuration itself: refused, or its write failed
  InFolder,   // the save's new file beside it (`name`), or the folder ("")
  Backup,     // keeping the old text: the configuration read, the backup's
              // new file or its name (`name`), or the folder ("")
  MovedOn,    // the name leads to another file than the one the game read,
              // and the folder refuses a new file in its place
  Overtaken,  // written in place, while another program's save gave the
              // name to a new file: the text is in the file the game read,
              // which the name no longer leads to
  Folder,     // the name now leads to a folder put in place of the file
              // the game read: nothing is written
};

struct ConfigSaveResult {
  ConfigSaveFailure failure = ConfigSaveFailure::None;
  int error = 0;             // the errno of the failure (ESTALE when overtaken)
  std::string name;          // the name in the held folder the failed step was on
  bool backup_kept = false;  // the old text is kept in "<name>.bak" beside the file
  // The old file had grown past the limit since it was read: it was not
  // copied. Replaced, it was kept as it is under "<name>.bak" (where a backup
  // was asked); written in place, it got the text over its start and was cut
  // to it, and no backup was kept.
  bool past_limit = false;
  bool others_folder = false;  // Folder: the folder is another user's
};

// Writes `text` as the configuration held by `file`, one way chosen for
// what stands under its name now:
// - refused: a file the player may not write (for root: one with no write
//   bit), or a folder (ConfigSaveFailure::Folder where one has taken the
//   place of the file the game read);
// - a plain write, waiting neither for a FIFO's reader nor long on one that
//   does not read, into what is not a regular file (/dev/null, a device, a
//   FIFO);
// - a new file made beside it, flushed, then renamed over the name, for a
//   regular file with one name whose owner, group, mode, ACL and extended
//   attributes the new file has too, and where the name leads to another
//   file than the one read (then only the name is replaced);
// - in place for any other regular file: a shorter text padded with
//   `padding` to the old length, written whole in one write and flushed,
//   and the file cut only then, so that it reads at every moment as the old
//   text or the new; the old text is put back when a step fails.
// A name that has come to lead elsewhere is followed again only where only
// the player can have moved it (ConfigFile::Own). With `keep_backup`, the
// old text of a regular file is first kept in "<name>.bak" beside it: a new
// file with the old one's owner (where the process may give it), mode, ACL
// and extended attributes, renamed over that name, or the save fails.
// `limit` is the configuration's: of the old file no more than that is ever
// read, so that one another writer has made gigabytes long since it was
// read costs no more than one at the limit. Such a file is neither copied
// into the ".bak" (it is given that name too where a new file replaces it,
// and kept by no backup where it is written in place) nor padded to its
// length in place: the text is written over its start and the file cut to
// it (ConfigSaveResult::past_limit).
ConfigSaveResult config_save(ConfigFile& file, const std::string& text, bool keep_backup, ConfigPadding padding,
                             uint64_t limit);

}  // namespace plat
