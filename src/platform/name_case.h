// File names compared as the file system compares them: without case, beyond ASCII.
#pragma once

#include <string_view>

namespace platform {

// True when the two UTF-8 names are the same name to a file system that ignores case (NTFS upper-cases both by its own
// table). Text that is not UTF-8 equals nothing.
bool sameNameNoCase(std::string_view a, std::string_view b);

}  // namespace platform
