#pragma once

#include <sys/stat.h>

#include <system_error>

#include "util/file.hpp"

// What file_posix.cpp shares with the other POSIX halves of util.
namespace hostlet::util {

FileStatus status_from(const struct stat& status);

// Reads and writes on a regular file wait as file operations do (a file opened without waiting,
// in case it was a FIFO); other kinds keep the mode.
std::error_code wait_on_regular_file(const File& file);

}  // namespace hostlet::util
