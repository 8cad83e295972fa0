// The log settings file, read as the log does at its first statement: text
// mode through the library's file buffer, then every channel's thresholds
// asked as entries would ask them.
#include <istream>

#include "fuzz/fuzz.h"
#include "vorel/core.h"
#include "vorel/log_settings.h"
#include "vorel/streambuf.h"

namespace vr_fuzz {

void log_settings(const uint8_t* data, size_t size) {
  const std::string path = scratch_file("in.log.ini", data, size);
  vorel::io::FileBuf buf(path.c_str(), vorel::om_in);
  std::istream in(&buf);
  vorel::LogSettingsRegistry registry;
  vorel::parse_log_settings(in, registry);
  uint32_t passed = 0;
  for (const char* name : {"vorel.io", "exception", "assertion", "", "x", "quoted \"name\""}) {
    const vorel::LogSettings* own = registry.find(name);
    if (!own) own = &registry.defaults();
    for (int32_t severity = 0; severity < 3; ++severity)
      for (int32_t level : {0, 1, 7, 0x7FFFFFFF, -1})
        passed += vorel::entry_passes(registry.global(), *own, severity, level);
  }
  (void)passed;
}

}  // namespace vr_fuzz
