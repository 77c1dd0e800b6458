// The test double's file system: files, directories and links with the
// system's path rules, and the file, directory and listing calls.
#include "tests/support/double_system.h"

namespace fake {

void add_directory(const std::wstring& path) {
    Guard g(state_mutex);
    std::wstring a = absolute(path);
    if (is_drive_root(a) || a.empty()) return;
    add_directory(parent_path(a));
    Node& n = st().nodes[fold(a)];
    if (n.name.empty()) n.name = a;
    n.directory = true;
}

void add_file(const std::wstring& path, const std::string& data) {
    Guard g(state_mutex);
    std::wstring a = absolute(path);
    add_directory(parent_path(a));
    Node& n = st().nodes[fold(a)];
    n.name = a;
    n.directory = false;
    n.data = data;
}

bool is_directory(const std::wstring& path) {
    Guard g(state_mutex);
    return directory_exists(path);
}

bool is_file(const std::wstring& path) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    return n != nullptr && !n->directory;
}

std::string file_data(const std::wstring& path) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    return n == nullptr ? std::string() : n->data;
}

std::vector<std::wstring> list_tree(const std::wstring& root) {
    Guard g(state_mutex);
    std::wstring prefix = key_of(root) + L"\\";
    std::vector<std::wstring> out;
    for (auto& [k, n] : st().nodes)
        if (k.compare(0, prefix.size(), prefix) == 0) out.push_back(n.name);
    std::sort(out.begin(), out.end());
    return out;
}

void hold_file(const std::wstring& path, std::uint64_t until_ms) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    if (n != nullptr) n->held_until = until_ms;
}

void add_link(const std::wstring& path, const std::wstring& target, bool directory) {
    Guard g(state_mutex);
    std::wstring a = absolute(path);
    add_directory(parent_path(a));
    Node& n = st().nodes[key_of(a)];
    n = Node{};
    n.name = a;
    n.directory = directory;
    n.link = true;
    n.link_target = absolute(target);
}

bool is_link(const std::wstring& path) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    return n != nullptr && n->link;
}

void set_read_only(const std::wstring& path) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    if (n != nullptr) n->read_only = true;
}

void set_final_path(const std::wstring& path, const std::wstring& final_path) {
    Guard g(state_mutex);
    st().final_paths[key_of(path)] = final_path;
}

void set_short_path(const std::wstring& path, const std::wstring& short_path) {
    Guard g(state_mutex);
    st().short_paths[fold(strip_trailing_backslashes(path))] = short_path;
}

std::vector<CreateFileRecord> create_file_records() {
    Guard g(state_mutex);
    return st().create_files;
}

}  // namespace fake

namespace platform {

HANDLE CreateFileW(const wchar_t* file_name, DWORD desired_access, DWORD share_mode, void* security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file) {
    fake::run_before_call("CreateFileW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring path = fake::copy_of(file_name);
    st().create_files.push_back(fake::CreateFileRecord{path, desired_access, share_mode, security_attributes != nullptr,
                                                       creation_disposition, flags_and_attributes,
                                                       template_file != nullptr});
    if (begin("CreateFileW", path, creation_disposition, &error)) FAIL_WITH(INVALID_HANDLE_VALUE);
    (void)share_mode;
    (void)security_attributes;
    (void)flags_and_attributes;
    (void)template_file;
    // An empty path names no file; it is not the current directory.
    if (path.empty()) {
        fake::last_error = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring a = fake::absolute(path);
    fake::Node* n = fake::find_node(a);
    if (creation_disposition == OPEN_EXISTING) {
        if (n == nullptr && !fake::is_drive_root(a)) {
            fake::last_error = fake::directory_exists(fake::parent_path(a)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        return fake::new_handle(fake::HandleKind::file, a, 0);
    }
    if (creation_disposition != CREATE_ALWAYS || desired_access != GENERIC_WRITE) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    if (!fake::directory_exists(fake::parent_path(a))) {
        fake::last_error = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (n != nullptr && n->directory) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    if (n != nullptr && fake::file_held(*n)) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    if (n != nullptr && n->read_only) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    fake::Node& node = st().nodes[fake::key_of(a)];
    if (node.name.empty()) node.name = a;
    node.directory = false;
    node.data.clear();
    node.open_handles++;
    return fake::new_handle(fake::HandleKind::file, a, 0);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written, void* overlapped) {
    fake::run_before_call("WriteFile");
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("WriteFile", L"", bytes_to_write, &error)) FAIL_WITH(FALSE);
    (void)overlapped;
    fake::HandleObject* h = fake::live_handle(file, fake::HandleKind::file);
    if (h == nullptr) return FALSE;
    fake::Node* n = fake::find_node(h->path);
    if (st().settings.disk_free < bytes_to_write) {
        fake::last_error = ERROR_DISK_FULL;
        return FALSE;
    }
    st().settings.disk_free -= bytes_to_write;
    // A file deleted while open keeps taking writes that go nowhere.
    if (n != nullptr) n->data.append(static_cast<const char*>(buffer), bytes_to_write);
    if (bytes_written != nullptr) *bytes_written = bytes_to_write;
    return TRUE;
}

BOOL CreateDirectoryW(const wchar_t* path, void* security_attributes) {
    fake::run_before_call("CreateDirectoryW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(path);
    if (begin("CreateDirectoryW", p, 0, &error)) FAIL_WITH(FALSE);
    (void)security_attributes;
    std::wstring a = fake::absolute(p);
    if (fake::is_drive_root(a) || fake::find_node(a) != nullptr) {
        fake::last_error = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    if (!fake::directory_exists(fake::parent_path(a))) {
        fake::last_error = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    fake::Node& node = st().nodes[fake::key_of(a)];
    node.name = a;
    node.directory = true;
    return TRUE;
}

DWORD GetFileAttributesW(const wchar_t* file_name) {
    fake::run_before_call("GetFileAttributesW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("GetFileAttributesW", p, 0, &error)) FAIL_WITH(INVALID_FILE_ATTRIBUTES);
    if (fake::is_drive_root(fake::absolute(p))) return FILE_ATTRIBUTE_DIRECTORY;
    fake::Node* n = fake::find_node(p);
    if (n != nullptr) return fake::attributes_of(*n);
    fake::last_error = fake::missing_error(fake::absolute(p));
    return INVALID_FILE_ATTRIBUTES;
}

BOOL SetFileAttributesW(const wchar_t* file_name, DWORD attributes) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("SetFileAttributesW", p, attributes, &error)) FAIL_WITH(FALSE);
    fake::Node* n = fake::find_node(p);
    if (n == nullptr) {
        fake::last_error = fake::missing_error(fake::absolute(p));
        return FALSE;
    }
    n->read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return TRUE;
}

// A file, or a file link itself; a directory needs RemoveDirectoryW.
BOOL DeleteFileW(const wchar_t* file_name) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("DeleteFileW", p, 0, &error)) FAIL_WITH(FALSE);
    fake::Node* n = fake::find_node(p);
    if (n == nullptr) {
        fake::last_error = fake::missing_error(fake::absolute(p));
        return FALSE;
    }
    if (n->directory || n->read_only) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (fake::file_held(*n)) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    st().nodes.erase(fake::key_of(p));
    return TRUE;
}

// An empty directory, or a directory link itself, whatever its target holds.
BOOL RemoveDirectoryW(const wchar_t* path) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(path);
    if (begin("RemoveDirectoryW", p, 0, &error)) FAIL_WITH(FALSE);
    fake::Node* n = fake::find_node(p);
    if (n == nullptr) {
        fake::last_error = fake::missing_error(fake::absolute(p));
        return FALSE;
    }
    if (!n->directory) {
        fake::last_error = ERROR_DIRECTORY;
        return FALSE;
    }
    if (n->read_only) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    std::wstring key = fake::key_of(p);
    if (!n->link && fake::has_children(key)) {
        fake::last_error = ERROR_DIR_NOT_EMPTY;
        return FALSE;
    }
    st().nodes.erase(key);
    return TRUE;
}

// Lists a directory as the system does: "." and ".." first, then the entries
// in the order of their names; a directory link lists its target.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* found) {
    fake::run_before_call("FindFirstFileW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(pattern);
    if (begin("FindFirstFileW", p, 0, &error)) FAIL_WITH(INVALID_HANDLE_VALUE);
    if (p.size() < 2 || p.compare(p.size() - 2, 2, L"\\*") != 0) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring directory = fake::absolute(p.substr(0, p.size() - 2));
    if (!fake::directory_exists(directory)) {
        fake::last_error = fake::find_node(directory) != nullptr ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring key = fake::key_of(directory);
    fake::Node* self = fake::find_node(directory);
    if (self != nullptr && self->link) key = fake::fold(self->link_target);
    auto entry = [](const std::wstring& name, DWORD attributes) {
        WIN32_FIND_DATAW data{};
        data.dwFileAttributes = attributes;
        std::size_t length = std::min(name.size(), MAX_PATH - 1);
        std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), data.cFileName);
        return data;
    };
    std::vector<WIN32_FIND_DATAW> listing;
    if (!fake::is_drive_root(directory)) {
        listing.push_back(entry(L".", FILE_ATTRIBUTE_DIRECTORY));
        listing.push_back(entry(L"..", FILE_ATTRIBUTE_DIRECTORY));
    }
    std::wstring prefix = key + L"\\";
    for (auto it = st().nodes.lower_bound(prefix); it != st().nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        if (it->first.find(L'\\', prefix.size()) != std::wstring::npos) continue;
        listing.push_back(entry(it->second.name.substr(it->second.name.rfind(L'\\') + 1), fake::attributes_of(it->second)));
    }
    if (listing.empty()) {
        fake::last_error = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    *found = listing.front();
    listing.erase(listing.begin());
    HANDLE find = fake::new_handle(fake::HandleKind::find, directory, 0);
    st().handles[reinterpret_cast<std::uintptr_t>(find)].listing = std::move(listing);
    return find;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* found) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("FindNextFileW", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(find, fake::HandleKind::find);
    if (h == nullptr) return FALSE;
    if (h->listing.empty()) {
        fake::last_error = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    *found = h->listing.front();
    h->listing.erase(h->listing.begin());
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("FindClose", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(find, fake::HandleKind::find);
    if (h == nullptr) {
        st().report.closed_twice++;
        return FALSE;
    }
    h->closed = true;
    return TRUE;
}

DWORD GetShortPathNameW(const wchar_t* long_path, wchar_t* short_path, DWORD size) {
    fake::run_before_call("GetShortPathNameW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring path = fake::copy_of(long_path);
    if (begin("GetShortPathNameW", path, size, &error)) FAIL_WITH(0);
    if (path.empty() || (!fake::directory_exists(path) && fake::find_node(path) == nullptr)) {
        fake::last_error = path.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
        return 0;
    }
    // The longest prefix with a short form of its own is replaced by it.
    std::wstring result = path;
    std::wstring stripped = fake::strip_trailing_backslashes(path);
    for (std::size_t end = stripped.size(); end > 0; end = stripped.rfind(L'\\', end - 1)) {
        auto it = st().short_paths.find(fake::fold(stripped.substr(0, end)));
        if (it != st().short_paths.end()) {
            result = it->second + path.substr(end);
            break;
        }
        if (end == 0 || stripped.rfind(L'\\', end - 1) == std::wstring::npos) break;
    }
    return fake::copy_out(result, short_path, size);
}

DWORD GetTempPathW(DWORD buffer_length, wchar_t* buffer) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetTempPathW", L"", buffer_length, &error)) FAIL_WITH(0);
    return fake::copy_out(st().settings.temp_path, buffer, buffer_length);
}

HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path) {
    Guard g(state_mutex);
    DWORD error = 0;
    constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
    if (begin("SHGetFolderPathW", L"", static_cast<std::uint64_t>(folder), &error)) return E_FAIL;
    (void)owner;
    (void)token;
    (void)flags;
    const std::wstring& value =
        folder == CSIDL_PROFILE ? st().settings.profile_folder : st().settings.local_appdata_folder;
    if (value.empty() || (folder != CSIDL_PROFILE && folder != CSIDL_LOCAL_APPDATA)) return E_FAIL;
    fake::copy_out(value.substr(0, MAX_PATH - 1), path, MAX_PATH);
    return S_OK;
}

}  // namespace platform
