// Zip archives: members opened by "archive?member" and read to their end,
// sought back and past the end, and the same member found through the
// archive lookup of a missing directory, as images are loaded from DATA.zip.
#include <cstring>

#include "fuzz/fuzz.h"
#include "vorel/archive.h"
#include "vorel/core.h"
#include "vorel/error.h"
#include "vorel/stream.h"
#include "vorel/zip.h"

namespace vr_fuzz {

void zip_member(const uint8_t* data, size_t size) {
  static vorel::io::ZipFormat format;  // registered for the whole run, as the program does
  const std::string path = scratch_file("pack.zip", data, size);
  const uint32_t how = choice(data, size);
  // Member names of the seeds, and one the bytes may hold anywhere.
  const char* members[] = {"a.txt", "dir/b.txt", "bkg.jpg"};
  for (const char* member : members) {
    try {
      vorel::ZipFile file;
      if (!file.open((path + "?" + member).c_str(), vorel::om_in | vorel::om_binary)) continue;
      char buf[512];
      while (file.read(buf, sizeof buf) > 0) {
      }
      if (how & 1) {
        file.seek(int32_t(how >> 4 & 0xFF), vorel::seek_begin);
        file.read(buf, 10);
        file.seek(0x7FFFFFF0, vorel::seek_begin);
        file.read(buf, 10);
      }
    } catch (const vorel::Exception&) {
    }
  }
  // "<dir>/pack/dir/b.txt": no directory "pack", so the archive pack.zip.
  vorel::io::IArcStream s;
  s.set_options(s.options() | vorel::io::Stream::opt_no_header);
  try {
    s.open((scratch_dir() + "/pack/dir/b.txt").c_str(), vorel::om_in, 0);
    if (!s.is_open()) return;
    char buf[300];
    while (s.read_some(buf, sizeof buf) > 0) {
    }
    s.clear(0);
    s.seekg(7);
    s.read_some(buf, sizeof buf);
  } catch (const vorel::Exception&) {
  }
}

}  // namespace vr_fuzz
