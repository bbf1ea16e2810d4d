// Paths as text: the folder of a path, and a path without its doubled or
// trailing separators. Nothing here looks at the file system.
#pragma once
#include <string>

namespace platform {

// The folder of a path: the text before its last "/", "/" for a path right
// below the root, "." for a bare name. Never fails.
std::string FolderOf(const std::string& path);

// The path without the "/" at its end ("/" itself stays). Never fails.
std::string WithoutTrailingSlashes(std::string path);

// The path with runs of "/" reduced to one and those at its end removed
// ("/" itself stays). Never fails.
std::string TidyPath(const std::string& path);

}  // namespace platform
