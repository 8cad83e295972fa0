// Test support for the file and log tests: scratch files, the global log's
// text, and child processes that run this test program under another name.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorel::test {

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// A fresh scratch path in the working directory, a new one at each call
// (nothing there yet).
std::string scratch(const std::string& name);

// The text the global log has written so far (empty before its file is open).
std::string global_log_text();

// This test program's path, "" when it cannot be found.
std::string own_program();
// Hard-links (or copies) this test program into `folder` as `name`, in
// place of what stood there, so that a child run under it has its own log
// and settings files (name.log, name.log.ini) beside it. Returns the
// program's path, "" when it cannot be found.
std::string program_in(const std::string& folder, const std::string& name);
// The same in the working directory.
std::string program_copy(const std::string& name);
// Runs `program` with one gtest filter and extra environment entries;
// returns its exit status (-1 when it did not exit normally).
int run_child(const std::string& program, const std::string& filter, const std::vector<std::string>& env = {});

}  // namespace vorel::test
