#pragma once

#include <sys/stat.h>

#include <system_error>

#include "util/file.hpp"

// What file_posix.cpp shares with the other POSIX halves of util.
namespace hostlet::util {

FileStatus status_from(const struct stat& status);

// The calling thread's last error (errno).
std::error_code last_error();

}  // namespace hostlet::util
