// Long paths: "\\?\" before a full path lets the wide file calls take up to 32,767
// units, past MAX_PATH, so a tree whose upper folders were renamed to long names is
// walked by the same calls as any other.
#include "platform/windows/win32.hpp"

#include <string>
#include <vector>

#include "platform/folder_trees.hpp"
#include "platform/folder_trees_listing.hpp"

namespace platform {

namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_dot(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') ||
         (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

std::wstring long_form(const std::filesystem::path& path) {
  std::wstring text = path.lexically_normal().make_preferred().native();
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

// Symbolic links and junctions lead elsewhere; other reparse points (cloud-storage
// placeholders) are ordinary files and folders, as everywhere else in Celvara.
bool is_link(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

bool is_folder_entry(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool gone_already(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A link to a folder is itself a folder entry and goes like an empty folder.
bool remove_entry(const std::wstring& path, bool folder_entry) {
  if (folder_entry ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return true;
  return gone_already(GetLastError());
}

// Calls each(entry) for the entries of folder (a long form); false with ec.
template <typename Each>
bool for_each_entry(const std::wstring& folder, Each each, std::error_code& ec) {
  WIN32_FIND_DATAW data{};
  HANDLE found = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (found == INVALID_HANDLE_VALUE) {
    ec = last_error();
    return false;
  }
  bool stopped = false;
  do {
    if (is_dot(data.cFileName)) continue;
    if (!each(data)) {
      stopped = true;
      break;
    }
  } while (FindNextFileW(found, &data));
  const DWORD error = stopped ? ERROR_NO_MORE_FILES : GetLastError();
  FindClose(found);
  if (error != ERROR_NO_MORE_FILES) {
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return false;
  }
  return true;
}

}  // namespace

std::size_t path_limit() {
  return MAX_PATH - 1;  // the ordinary calls, without the long form
}

std::size_t path_length(const std::filesystem::path& path) {
  return path.native().size();
}

bool remove_tree(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const std::wstring top = long_form(path);
  WIN32_FIND_DATAW own{};
  HANDLE found = FindFirstFileW(top.c_str(), &own);
  if (found == INVALID_HANDLE_VALUE) {
    if (gone_already(GetLastError())) return true;
    ec = last_error();
    return false;
  }
  FindClose(found);
  if (is_link(own) || !is_folder_entry(own)) {
    if (remove_entry(top, is_folder_entry(own))) return true;
    ec = last_error();
    return false;
  }
  // Depth first, each folder emptied of its files and links before its subfolders are
  // walked into, and removed once they are gone.
  struct Pending {
    std::wstring path;
    bool emptied;
  };
  std::vector<Pending> pending{{top, false}};
  while (!pending.empty()) {
    if (pending.back().emptied) {
      if (!remove_entry(pending.back().path, true)) {
        ec = last_error();
        return false;
      }
      pending.pop_back();
      continue;
    }
    pending.back().emptied = true;
    const std::wstring folder = pending.back().path;
    std::vector<std::wstring> subfolders;
    bool failed = false;
    std::error_code list_ec;
    for_each_entry(
        folder,
        [&](const WIN32_FIND_DATAW& data) {
          const std::wstring entry = folder + L"\\" + data.cFileName;
          if (is_folder_entry(data) && !is_link(data)) {
            subfolders.push_back(entry);
            return true;
          }
          if (!remove_entry(entry, is_folder_entry(data))) {
            ec = last_error();
            failed = true;
            return false;
          }
          return true;
        },
        list_ec);
    if (failed) return false;
    if (list_ec && !gone_already(static_cast<DWORD>(list_ec.value()))) {
      ec = list_ec;
      return false;
    }
    for (std::wstring& subfolder : subfolders) pending.push_back({std::move(subfolder), false});
  }
  return true;
}

namespace folder_trees {

bool list_below(const std::filesystem::path& root, const Name& relative,
                const std::function<bool(const Name& name, bool is_folder)>& each,
                std::error_code& ec) {
  ec.clear();
  std::wstring folder = long_form(root);
  if (!relative.empty()) folder += L"\\" + relative;
  return for_each_entry(
      folder,
      [&](const WIN32_FIND_DATAW& data) {
        return each(data.cFileName, is_folder_entry(data) && !is_link(data));
      },
      ec);
}

}  // namespace folder_trees

}  // namespace platform
