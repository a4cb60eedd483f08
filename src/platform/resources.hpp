#pragma once

namespace platform {

// Lifts the open-file limit to the hard maximum, so many idle phones cannot use up
// the descriptors a fresh request needs.
void raise_open_file_limit();

}  // namespace platform
