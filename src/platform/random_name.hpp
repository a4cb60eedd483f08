#pragma once
// Twelve random lower-case letters and digits, for names of temporary files and folders
// that another process must not guess or collide with.
#include <string>

namespace platform {

std::string random_name_suffix();

}  // namespace platform
