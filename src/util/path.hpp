#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

// Lexical path helpers on plain strings, "/"-separated (Windows takes "/" as well, and the agent
// writes its paths so there). The agent runs on macOS releases whose C++ library has no file
// system library, and its needs are small. The two that ask the system live in a file per platform.
namespace hostlet::util::path {

// Whether the path starts at a root: "/" on POSIX; on Windows also a drive ("C:/", "C:\\").
bool is_absolute(std::string_view path);

// `path` appended to `base` with one separator; an absolute `path` replaces `base`.
std::string join(std::string_view base, std::string_view path);

// The path without its last component: "/a/b" -> "/a", "/a" -> "/", "a" -> "".
std::string parent(std::string_view path);

// The last component: "/a/b" -> "b"; empty for "/" and for a path that ends with "/".
std::string_view file_name(std::string_view path);

// The components between separators, empty ones left out: "/a//b/" -> {"a", "b"}.
std::vector<std::string_view> components(std::string_view path);

// Whether the last components of `path` equal `suffix`, one by one.
bool ends_with_components(std::string_view path, const std::vector<std::string>& suffix);

// Creates the directory and any missing parents, as `mkdir -p` does, with the permission bits
// `mode` less the process's umask (Windows has no such bits: the folder inherits its parent's
// access rules); the system's error code on failure (util::system_error_text reads it).
std::expected<void, int> make_directories(const std::string& path, unsigned mode = 0777);

// The process's working directory ("/"-separated), or the system's error code.
std::expected<std::string, int> current_directory();

}  // namespace hostlet::util::path
