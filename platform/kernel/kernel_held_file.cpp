/*
 * Opens a numbered file for writing in a held folder, either as an existing file of the player's
 * own or as a newly made file wrapped in a handle.
 */
#include "platform/kernel/kernel_held_file.h"

#include <cerrno>

#include "platform/files/file_write.h"
#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_internal.h"

using namespace platform::kernel;

namespace {

// A missing file is reported as ERROR_FILE_NOT_FOUND; any other errno value goes through the
// general translation.
void set_open_error(int e) {
  if (e == ENOENT)
    SetLastError(ERROR_FILE_NOT_FOUND);
  else
    set_errno_error(e);
}

}  // namespace

HANDLE CreateNumberedFileA(const plat::HeldFolder& folder, const std::function<std::string(uint32_t)>& name_of,
                           uint32_t count, DWORD access, DWORD share, std::string* name) {
  if (access != GENERIC_WRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE taken = INVALID_HANDLE_VALUE;
  // When the callback opens an existing name, its handle stays in taken and is returned in
  // preference to the new file make_numbered_file returns.
  plat::NewFile made = plat::make_numbered_file(folder, name_of, count, count, [&](const std::string& own) {
    taken = CreateFileInHeldFolderA(folder, own.c_str(), access, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    return taken != INVALID_HANDLE_VALUE;
  });
  if (name) *name = made.name();
  if (taken != INVALID_HANDLE_VALUE) return taken;
  if (!made.is_open()) {
    set_open_error(made.error());
    return INVALID_HANDLE_VALUE;
  }
  // The new file's descriptor becomes a write-only handle, checked against other handles' share
  // modes and not emptied.
  return handle_on_file(made.release(), false, true, share, false);
}
