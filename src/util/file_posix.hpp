#pragma once

#include <sys/stat.h>

#include <system_error>

#include "util/file.hpp"

// What file_posix.cpp shares with the other POSIX halves of util.
namespace hostlet::util {

FileStatus status_from(const struct stat& status);

}  // namespace hostlet::util
