#pragma once

namespace platform {

// Lifts the open-file limit to the hard maximum, so many idle phones cannot use up
// the descriptors a fresh request needs.
void raise_open_file_limit();

// Keeps freed heap memory with the process up to a few MiB instead of handing it back
// after nearly every request: with a thread per connection, the C library's default
// trims thread heaps so often that the page-table flushes cost more than the requests.
void tune_heap_for_many_threads();

}  // namespace platform
