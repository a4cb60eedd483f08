#pragma once
// An upload is written into a temporary file beside its target and renamed over it once
// complete, so a cut-off upload never leaves half a file. The temporaries never show
// on the web. While one lives, a note in the data directory says where it is, so the
// start after a crash removes exactly what the dead server left, without walking
// the shared folders (which may hold a whole disk).
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/folder_handle.hpp"

namespace server::upload_temp {

inline constexpr std::string_view PREFIX = ".celvara-upload-";

// Whether the name is exactly one of ours: PREFIX, the writer's process id, its run
// id, the upload's id and a random part, as "<digits>-<12>-<12>-<12>" of [0-9a-z].
// Nothing else is hidden, and a user's file cannot be given such a name.
bool is_temp_name(std::string_view name);
// The same for the last element of a path.
bool is_temp(const std::filesystem::path& path);
// Whether the web must act as if nothing were at path: a temporary's name on anything
// but a folder (links followed, as the listing does). We never make such a folder.
bool is_hidden(const std::filesystem::path& path);

struct Temp {
  std::string name;            // in the held folder
  std::filesystem::path file;  // where it was made (the folder may have moved since)
  std::filesystem::path note;  // empty when none could be written
};

// Notes, then creates, a temporary in the held folder, open for writing: the
// descriptor, or -1 with ec. The note is best effort: where the data directory cannot
// take it (full, read-only) the upload still goes ahead, only a crash could then leave
// the file.
int create(const std::filesystem::path& data_dir, platform::FolderHandle& folder, Temp& temp,
           std::error_code& ec);

// The temporary is gone, renamed over its target or removed: so goes its note.
void forget(Temp& temp);

// At start: removes the temporaries noted by server processes that no longer run, and
// their notes. A running server's, this one's included, are left alone; an earlier
// run that had this process's id is not this one. Returns how many temporaries went.
std::size_t remove_abandoned(const std::filesystem::path& data_dir);

}  // namespace server::upload_temp
