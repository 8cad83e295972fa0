// The configuration's save: the store's text, handed to the platform's save
// (platform/files/config_save.h) for the file held for its name, and what the log
// and the caller learn of it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/frame/cfg.h"
#include "engine/frame/frame_log.h"
#include "platform/files/config_path.h"
#include "platform/files/config_save.h"
#include "platform/kernel/kernel_path.h"

namespace {

// What a failed save leaves, in words: nothing changed, but where another
// program's save overtook this one, or a folder took the file's place.
constexpr char kLeftAsItWas[] = "the file is left as it was";
constexpr char kLeftOvertaken[] = "this save's text is in the file the game read, which the name no longer leads to";
constexpr char kNothingWritten[] = "nothing was written";

// Comment and blank lines of `size` characters in all, each short enough
// to be read as one line.
std::string padding(size_t size) {
  std::string out;
  while (size > 0) {
    const size_t line = std::min<size_t>(size, 64);
    if (line < 3) {
      out.append(line, '\n');
    } else {
      out += "--";
      out.append(line - 3, '-');
      out += '\n';
    }
    size -= line;
  }
  return out;
}

// Every variable of `cfg` in creation order, as the file holds them; false
// when the text cannot be made.
bool text_of(const cfgCTy& cfg, std::string* text) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = ::open_memstream(&buffer, &size);
  bool ok = f != nullptr;
  for (uint32_t i = 0; i < cfg.Count() && ok; ++i) ok = cfg_write_pair(f, cfg.At(i)->name, cfg.At(i)->value);
  if (f && std::fclose(f) != 0) ok = false;
  if (ok) text->assign(buffer, size);
  std::free(buffer);
  return ok;
}

}  // namespace

bool cfgCTy::Save(const char* file_name) const {
  save_failed_file_.clear();
  save_failed_why_.clear();
  save_failed_left_.clear();
  if (!file_name || !*file_name) return false;
  // Every step that fails says which file it failed on, and what it left.
  auto fail = [&](const std::string& file, int error, const std::string& why = std::string(),
                  const char* left = kLeftAsItWas) {
    if (!error) error = EIO;
    save_failed_file_ = file;
    save_failed_why_ = why.empty() ? std::strerror(error) : why;
    save_failed_left_ = left;
    const std::string where = file == file_name ? std::string() : "'" + vorel::log_shown(file) + "': ";
    frame_log_error << "cannot save the configuration to '" << vorel::log_shown(file_name) << "': " << where
                    << save_failed_why_ << "; " << left << std::endl;
    errno = error;
    return false;
  };

  // The whole text first: nothing is touched when it cannot be made.
  std::string text;
  if (!text_of(*this, &text)) return fail(file_name, ENOMEM);

  // The file held since the name was first used; a name never loaded is
  // found for this save alone.
  std::unique_ptr<plat::ConfigFile> once;
  plat::ConfigFile* file = FileOf(file_name);
  if (!file) file = (once = std::make_unique<plat::ConfigFile>(file_name)).get();
  if (file->Error()) return fail(file_name, file->Error(), file->Unfollowed() ? file->Why() : std::string());

  const bool keep_old = !unread_file_.empty() && unread_file_ == file_name;
  const plat::ConfigSaveResult saved = plat::config_save(*file, text, keep_old, padding, CFG_FILE_MAX);
  // A configuration kept as a link (a dotfile) stays one: the file it leads
  // to is the one written, and named in messages.
  const std::string target = file->Path();
  const std::string dir = platform::folder_of(target);
  // A name in the folder, or the folder itself named by its path, also
  // where the name was given relative to a working folder that may be gone
  // by now.
  const std::string folder = dir.empty() || dir[0] == '/' || file->FolderShown().empty() ? dir : file->FolderShown();
  const std::string failed = saved.name.empty() ? folder : platform::path_in(dir, saved.name);
  const std::string backup = platform::path_in(dir, file->Leaf() + ".bak");
  switch (saved.failure) {
    case plat::ConfigSaveFailure::None:
      break;
    case plat::ConfigSaveFailure::File:
      return fail(target, saved.error);
    case plat::ConfigSaveFailure::InFolder:
      return fail(failed, saved.error);
    case plat::ConfigSaveFailure::Backup:
      frame_log_error << "cannot keep the configuration file '" << vorel::log_shown(target) << "' as '"
                      << vorel::log_shown(backup) << "': '" << vorel::log_shown(failed)
                      << "': " << std::strerror(saved.error) << std::endl;
      return fail(failed, saved.error);
    case plat::ConfigSaveFailure::MovedOn:
      // Only the name is replaced where it leads to a file the game did not
      // read; the folder may refuse that (the sticky bit).
      return fail(target, saved.error,
                  "the name now leads to another file than the one the game read, and it cannot be replaced: " +
                      std::string(std::strerror(saved.error)));
    case plat::ConfigSaveFailure::Folder:
      // The file the game read is no longer under the name, and may be gone:
      // "left as it was" would not be true.
      return fail(target, saved.error,
                  std::string("the name now leads to a folder that ") +
                      (saved.others_folder ? "another user" : "you") + " put in place of the file the game read",
                  kNothingWritten);
    case plat::ConfigSaveFailure::Overtaken:
      // That program's text may be the newer: the player is told.
      return fail(target, saved.error,
                  "another program gave the name to a new file while this save wrote the old one; the name keeps "
                  "that program's text",
                  kLeftOvertaken);
  }
  if (saved.past_limit) {
    // Another writer made the file longer than any configuration the game
    // reads since the start read it: the save says what it did instead of
    // copying or padding gigabytes.
    frame_log_error << "the configuration file '" << vorel::log_shown(target) << "' has grown past " << CFG_FILE_MAX
                    << " bytes since it was read; "
                    << (saved.backup_kept ? "it is kept as it is as '" + vorel::log_shown(backup) +
                                                "', and the new text replaces it"
                                          : std::string("the new text is written over its start and the file cut "
                                                        "to it") +
                                                (keep_old ? "; its lines not read are not kept" : ""))
                    << std::endl;
    unread_file_.clear();
    return true;
  }
  if (saved.backup_kept) {
    unread_file_.clear();
    frame_log_error << "the configuration file '" << vorel::log_shown(file_name)
                    << "' was read only up to a malformed line; its old text is kept in '" << vorel::log_shown(backup)
                    << "'" << std::endl;
  }
  return true;
}
