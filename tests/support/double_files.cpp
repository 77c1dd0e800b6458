// The test double's file system: files, directories and links with the
// system's path rules, and the file, directory and listing calls.
#include "tests/support/double_system.h"

#include <stdexcept>

namespace fake {

// Creates missing parents first, up to the drive root, which has no node of its own. Each level
// locks state_mutex again on the same thread, so that mutex has to be recursive.
void add_directory(const std::wstring& path) {
    Guard g(state_mutex);
    std::wstring a = absolute(path);
    if (is_drive_root(a) || a.empty()) return;
    add_directory(parent_path(a));
    Node& n = st().nodes[fold(a)];
    // The map key is the folded path, while name keeps the spelling first given; adding a
    // directory again in other letters does not rename it.
    if (n.name.empty()) n.name = a;
    n.directory = true;
}

// Creates the parents as needed and replaces the contents of a file already there. Its other
// properties, such as read_only, stay as they were.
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

// A missing file and an empty one both give an empty string; is_file tells them apart.
std::string file_data(const std::wstring& path) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    return n == nullptr ? std::string() : n->data;
}

std::vector<std::wstring> list_tree(const std::wstring& root) {
    Guard g(state_mutex);
    // The closing backslash leaves out the root itself and neighbours that merely begin alike:
    // "C:\a" must not list "C:\ab".
    std::wstring prefix = key_of(root) + L"\\";
    std::vector<std::wstring> out;
    for (auto& [k, n] : st().nodes)
        if (k.compare(0, prefix.size(), prefix) == 0) out.push_back(n.name);
    // The map is ordered by folded key, so the result is sorted again by the names as spelled.
    std::sort(out.begin(), out.end());
    return out;
}

void close_file_handles_at_exit() {
    Guard g(state_mutex);
    for (auto& [value, h] : st().handles)
        if (h.kind == HandleKind::file && !h.closed) close_file_handle(h);
}

void close_own_files() {
    close_file_handles_at_exit();
    Guard g(state_mutex);
    for (auto& [key, n] : st().nodes) n.mapped = false;
    for (void* memory : heap_blocks()) std::free(memory);
    heap_blocks().clear();
}

// Makes the file look open in another program until the simulated clock reaches until_ms. A path
// without a node is ignored.
void hold_file(const std::wstring& path, std::uint64_t until_ms) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    if (n != nullptr) n->held_until = until_ms;
}

namespace {

// A node of its own at the absolute path a, under the key given, its folder made.
Node& new_node_at(const std::wstring& a, const std::wstring& key) {
    add_directory(parent_path(a));
    Node& n = st().nodes[key];
    n = Node{};
    n.name = a;
    return n;
}

}  // namespace

void add_link(const std::wstring& path, const std::wstring& target, bool directory) {
    Guard g(state_mutex);
    std::wstring a = absolute(path);
    Node& n = new_node_at(a, key_of(a));
    n.directory = directory;
    n.link = true;
    n.link_target = absolute(target);
}

void move_tree(const std::wstring& from, const std::wstring& to) {
    Guard g(state_mutex);
    std::wstring from_key = key_of(from);
    std::wstring to_path = absolute(to);
    std::wstring to_key = key_of(to_path);
    std::vector<std::pair<std::wstring, Node>> moved;
    for (auto it = st().nodes.begin(); it != st().nodes.end();) {
        if (it->first == from_key || it->first.compare(0, from_key.size() + 1, from_key + L"\\") == 0) {
            std::wstring rest = it->second.name.substr(it->second.name.size() - (it->first.size() - from_key.size()));
            Node n = it->second;
            if (n.file_index == 0) n.file_index = st().next_file_index++;
            n.name = to_path + rest;
            moved.emplace_back(to_key + it->first.substr(from_key.size()), n);
            it = st().nodes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [key, node] : moved) st().nodes[key] = node;
    move_handles(from_key, to_key, to_path, absolute(from).size());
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

void add_unix_link(const std::wstring& path, const std::wstring& target) {
    Guard g(state_mutex);
    std::wstring a = absolute(path);
    new_node_at(a, fold(a)).unix_link_to = absolute(target);
}

bool is_unix_link(const std::wstring& path) {
    Guard g(state_mutex);
    auto it = st().nodes.find(fold(absolute(path)));
    return it != st().nodes.end() && !it->second.unix_link_to.empty();
}

void add_hard_link(const std::wstring& path, const std::wstring& existing) {
    Guard g(state_mutex);
    Node* file = find_node(existing);
    if (file == nullptr || file->directory) throw std::runtime_error("add_hard_link: no file at " + narrow(existing));
    Node second = *file;
    add_directory(parent_path(absolute(path)));
    second.name = absolute(path);
    second.file_index = 0;
    second.short_name.clear();
    second.hard_link = key_of(existing);
    file->hard_link = key_of(path);
    st().nodes[key_of(path)] = second;
}

void set_final_path(const std::wstring& path, const std::wstring& final_path) {
    Guard g(state_mutex);
    st().final_paths[key_of(path)] = final_path;
}

void set_short_path(const std::wstring& path, const std::wstring& short_path) {
    Guard g(state_mutex);
    // The key is the folded text without closing backslashes, the same form that GetShortPathNameW
    // looks up.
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
    (void)security_attributes;
    (void)template_file;
    // An empty path names no file; it is not the current directory.
    if (path.empty()) {
        fake::last_error = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (fake::refuse_plain_path(path)) return INVALID_HANDLE_VALUE;
    std::wstring a = fake::absolute(path);
    if (fake::has_overlong_component(a)) {
        fake::last_error = fake::ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    fake::Node* n = fake::find_node(a);
    if (creation_disposition == OPEN_EXISTING) {
        if (n == nullptr && !fake::is_drive_root(a)) {
            fake::last_error = fake::directory_exists(fake::parent_path(a)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        // Without FILE_FLAG_OPEN_REPARSE_POINT a link in the last component is followed too.
        std::wstring key = fake::key_of(a);
        if (n != nullptr && n->link && (flags_and_attributes & FILE_FLAG_OPEN_REPARSE_POINT) == 0) {
            key = fake::fold(fake::resolve_links(n->link_target));
            auto target = st().nodes.find(key);
            if (target == st().nodes.end()) {
                fake::last_error = ERROR_FILE_NOT_FOUND;
                return INVALID_HANDLE_VALUE;
            }
            n = &target->second;
            a = n->name;
        }
        if (n != nullptr && n->delete_pending) {
            fake::last_error = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
        if (n != nullptr && n->directory && !n->link && (flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
            fake::last_error = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
        // Another's open handle shares no delete.
        if (n != nullptr && (desired_access & DELETE) != 0 &&
            (fake::file_held(*n) || fake::delete_denied(key, n->file_index))) {
            fake::last_error = ERROR_SHARING_VIOLATION;
            return INVALID_HANDLE_VALUE;
        }
        // A reader of a file must share reading with the readers there are,
        // and they with it; a writer of ours shares only writing.
        bool reader = desired_access == GENERIC_READ && n != nullptr && !n->directory;
        if (reader && (n->open_handles > 0 || n->held_until > st().clock ||
                       (n->read_handles > 0 &&
                        ((share_mode & FILE_SHARE_READ) == 0 || (n->read_share & FILE_SHARE_READ) == 0)))) {
            fake::last_error = ERROR_SHARING_VIOLATION;
            return INVALID_HANDLE_VALUE;
        }
        HANDLE opened = fake::new_handle(fake::HandleKind::file, a, 0);
        fake::HandleObject& h = st().handles[reinterpret_cast<std::uintptr_t>(opened)];
        if (reader) {
            n->read_share = n->read_handles == 0 ? share_mode : (n->read_share & share_mode);
            n->read_handles++;
            h.reader = true;
        }
        h.access = desired_access;
        h.share = share_mode;
        h.key = key;
        if (n != nullptr) {
            if (n->file_index == 0) n->file_index = st().next_file_index++;
            h.file_index = n->file_index;
            h.attributes = fake::attributes_of(*n);
        } else {
            h.attributes = FILE_ATTRIBUTE_DIRECTORY;
        }
        return opened;
    }
    // A file is made for writing, and perhaps for its deletion through the handle.
    if ((creation_disposition != CREATE_ALWAYS && creation_disposition != CREATE_NEW) ||
        (desired_access & ~DELETE) != GENERIC_WRITE) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    if (!fake::directory_exists(fake::parent_path(a))) {
        fake::last_error = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // CREATE_NEW refuses whatever is there, a directory (ERROR_FILE_EXISTS, as
    // Windows and Wine report it) or a link to nothing included; CREATE_ALWAYS
    // cannot replace a directory.
    if (n != nullptr && n->directory && creation_disposition == CREATE_ALWAYS) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    if (n != nullptr && creation_disposition == CREATE_NEW) {
        fake::last_error = ERROR_FILE_EXISTS;
        return INVALID_HANDLE_VALUE;
    }
    // CREATE_ALWAYS writes through a link in the last component, as the
    // system does without FILE_FLAG_OPEN_REPARSE_POINT: what it points at is
    // replaced, or made.
    if (n != nullptr && n->link) {
        a = fake::resolve_links(n->link_target);
        n = fake::find_node(a);
        if (n != nullptr && n->directory) {
            fake::last_error = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
    }
    if (n != nullptr && fake::file_held(*n)) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    if (n != nullptr && (n->read_only || n->delete_pending)) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring key = fake::key_of(a);
    fake::Node& node = st().nodes[key];
    if (node.name.empty()) {
        node.name = a;
        node.created_at = st().clock;
        node.written_at = st().clock;
    }
    node.directory = false;
    node.data.clear();
    node.open_handles++;
    HANDLE created = fake::new_handle(fake::HandleKind::file, a, 0);
    fake::bind_handle(st().handles[reinterpret_cast<std::uintptr_t>(created)], key, node);
    st().handles[reinterpret_cast<std::uintptr_t>(created)].counts_open = true;
    st().handles[reinterpret_cast<std::uintptr_t>(created)].share = share_mode;
    st().handles[reinterpret_cast<std::uintptr_t>(created)].access = desired_access;
    st().handles[reinterpret_cast<std::uintptr_t>(created)].delete_on_close =
        (flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    return created;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetFileInformationByHandle", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(file, fake::HandleKind::file);
    if (h == nullptr) return FALSE;
    *information = BY_HANDLE_FILE_INFORMATION{};
    auto it = st().nodes.find(h->key);
    bool same = it != st().nodes.end() && it->second.file_index == h->file_index;
    information->dwFileAttributes = same ? fake::attributes_of(it->second) : h->attributes;
    information->dwVolumeSerialNumber = fake::volume_serial;
    information->nNumberOfLinks = same ? fake::link_count_of(it->second) : 1;
    std::uint64_t index = fake::reported_file_index(h->key, h->file_index);
    information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    information->nFileIndexLow = static_cast<DWORD>(index);
    if (same) {
        std::uint64_t created = st().settings.start_filetime + it->second.created_at * 10000;
        information->ftCreationTime.dwLowDateTime = static_cast<DWORD>(created);
        information->ftCreationTime.dwHighDateTime = static_cast<DWORD>(created >> 32);
    }
    if (same) {
        information->nFileSizeHigh = static_cast<DWORD>(it->second.data.size() >> 32);
        information->nFileSizeLow = static_cast<DWORD>(it->second.data.size());
    }
    return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE file, int information_class, void* information, DWORD size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetFileInformationByHandleEx", L"", static_cast<std::uint64_t>(information_class), &error))
        FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(file, fake::HandleKind::file);
    if (h == nullptr) return FALSE;
    auto it = st().nodes.find(h->key);
    bool same = it != st().nodes.end() && it->second.file_index == h->file_index;
    if (information_class == FileBasicInfo && size >= sizeof(FILE_BASIC_INFO)) {
        FILE_BASIC_INFO* basic = static_cast<FILE_BASIC_INFO*>(information);
        *basic = FILE_BASIC_INFO{};
        basic->FileAttributes = same ? fake::attributes_of(it->second) : h->attributes;
        if (same) {
            basic->CreationTime = fake::file_time_at(it->second.created_at);
            basic->LastWriteTime = fake::file_time_at(it->second.written_at);
            basic->ChangeTime = basic->LastWriteTime;
        }
        return TRUE;
    }
    if (information_class == FileNameInfo && size >= sizeof(FILE_NAME_INFO)) {
        // The path on the volume, without the drive; Wine's is the target's
        // for a Unix link, as the handle's key is.
        std::wstring name = same ? it->second.name : h->path;
        name = fake::absolute(name);
        if (name.size() >= 2 && name[1] == L':') name = name.substr(2);
        if (name.size() > name_info_capacity) {
            fake::last_error = 234;  // ERROR_MORE_DATA
            return FALSE;
        }
        FILE_NAME_INFO* named = static_cast<FILE_NAME_INFO*>(information);
        named->FileNameLength = static_cast<DWORD>(name.size() * 2);
        std::copy(name.begin(), name.end(), named->FileName);
        return TRUE;
    }
    if (information_class != FileAttributeTagInfo || size < sizeof(FILE_ATTRIBUTE_TAG_INFO)) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    FILE_ATTRIBUTE_TAG_INFO* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information);
    tag->FileAttributes = same ? fake::attributes_of(it->second) : h->attributes;
    tag->ReparseTag = (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? 0xA000000C : 0;
    return TRUE;
}

// The node the handle opened, while it is still there; a node that went
// (or another in its place) cannot be opened again.
HANDLE ReOpenFile(HANDLE original, DWORD desired_access, DWORD share_mode, DWORD flags_and_attributes) {
    Guard g(state_mutex);
    DWORD error = 0;
    fake::HandleObject* h = fake::live_handle(original, fake::HandleKind::file);
    if (begin("ReOpenFile", h == nullptr ? L"" : h->path, desired_access, &error)) FAIL_WITH(INVALID_HANDLE_VALUE);
    (void)flags_and_attributes;
    if (h == nullptr) return INVALID_HANDLE_VALUE;
    auto it = st().nodes.find(h->key);
    if (it == st().nodes.end() || it->second.file_index != h->file_index) {
        fake::last_error = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (it->second.delete_pending) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    if ((desired_access & DELETE) != 0 &&
        (fake::file_held(it->second) || fake::delete_denied(h->key, h->file_index))) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    fake::HandleObject copy = *h;
    HANDLE opened = fake::new_handle(fake::HandleKind::file, copy.path, 0);
    fake::HandleObject& reopened = st().handles[reinterpret_cast<std::uintptr_t>(opened)];
    reopened.access = desired_access;
    reopened.share = share_mode;
    reopened.key = copy.key;
    reopened.file_index = copy.file_index;
    reopened.attributes = copy.attributes;
    return opened;
}

// A disposition marks the file or folder for deletion, which happens when
// its last handle closes; until then its name stays and its folder cannot be
// removed (ERROR_DIR_NOT_EMPTY).
BOOL SetFileInformationByHandle(HANDLE file, int information_class, void* information, DWORD size) {
    Guard g(state_mutex);
    DWORD error = 0;
    fake::HandleObject* h = fake::live_handle(file, fake::HandleKind::file);
    if (begin("SetFileInformationByHandle", h == nullptr ? L"" : h->path, static_cast<std::uint64_t>(information_class),
              &error))
        FAIL_WITH(FALSE);
    if (h == nullptr) return FALSE;
    auto it = st().nodes.find(h->key);
    if (it == st().nodes.end() || it->second.file_index != h->file_index) {
        fake::last_error = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    fake::Node& n = it->second;
    if (information_class == FileBasicInfo && size >= sizeof(FILE_BASIC_INFO)) {
        if ((h->access & FILE_WRITE_ATTRIBUTES) == 0) {
            fake::last_error = ERROR_ACCESS_DENIED;
            return FALSE;
        }
        fake::set_read_only_of(n, (static_cast<FILE_BASIC_INFO*>(information)->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
        return TRUE;
    }
    // FILE_DISPOSITION_INFO_EX: "FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
    // ... Allows read-only files to be deleted", from Windows 10 1809 on; the
    // double knows these two flags only.
    bool extended = information_class == FileDispositionInfoEx && size >= sizeof(FILE_DISPOSITION_INFO_EX) &&
                    st().settings.disposition_ex && !st().settings.wine;
    DWORD flags = extended ? static_cast<FILE_DISPOSITION_INFO_EX*>(information)->Flags : 0;
    if (extended && (flags & ~(FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE)) != 0)
        extended = false;
    if (!extended && (information_class != FileDispositionInfo || size < sizeof(FILE_DISPOSITION_INFO))) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    bool wanted = extended ? (flags & FILE_DISPOSITION_FLAG_DELETE) != 0
                           : static_cast<FILE_DISPOSITION_INFO*>(information)->DeleteFile != 0;
    if (!wanted) {
        n.delete_pending = false;
        return TRUE;
    }
    bool read_only_counts = !extended || (flags & FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE) == 0;
    if ((h->access & DELETE) == 0 || (n.read_only && read_only_counts)) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    // The handle's own access counts, not its share mode: "the handle must
    // be opened with DELETE access", whatever it shares with other opens.
    if (h->counts_open) n.open_handles--;
    bool held = fake::file_held(n);
    if (h->counts_open) n.open_handles++;
    if (held) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    if (n.directory && !n.link && fake::has_children(h->key)) {
        fake::last_error = ERROR_DIR_NOT_EMPTY;
        return FALSE;
    }
    n.delete_pending = true;
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written, void* overlapped) {
    fake::run_before_call("WriteFile");
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("WriteFile", L"", bytes_to_write, &error)) FAIL_WITH(FALSE);
    (void)overlapped;
    fake::HandleObject* h = fake::live_handle(file, fake::HandleKind::file);
    if (h == nullptr) return FALSE;
    fake::Node* n = fake::node_of(*h);
    if (st().settings.disk_free < bytes_to_write) {
        fake::last_error = ERROR_DISK_FULL;
        return FALSE;
    }
    st().settings.disk_free -= bytes_to_write;
    // A file deleted while open keeps taking writes that go nowhere.
    if (n != nullptr) {
        n->data.append(static_cast<const char*>(buffer), bytes_to_write);
        n->written_at = st().clock;
    }
    if (bytes_written != nullptr) *bytes_written = bytes_to_write;
    return TRUE;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes_to_read, DWORD* bytes_read, void* overlapped) {
    fake::run_before_call("ReadFile");
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("ReadFile", L"", bytes_to_read, &error)) FAIL_WITH(FALSE);
    (void)overlapped;
    if (bytes_read != nullptr) *bytes_read = 0;
    fake::HandleObject* h = fake::live_handle(file, fake::HandleKind::file);
    if (h == nullptr) return FALSE;
    // Windows: "the handle must have been created with the GENERIC_READ access right".
    if ((h->access & platform::GENERIC_READ) == 0) {
        fake::last_error = platform::ERROR_ACCESS_DENIED;
        return FALSE;
    }
    fake::Node* n = fake::node_of(*h);
    if (n == nullptr) return TRUE;
    std::uint64_t left = n->data.size() > h->read_at ? n->data.size() - h->read_at : 0;
    DWORD count = left < bytes_to_read ? static_cast<DWORD>(left) : bytes_to_read;
    std::memcpy(buffer, n->data.data() + h->read_at, count);
    h->read_at += count;
    if (bytes_read != nullptr) *bytes_read = count;
    return TRUE;
}

BOOL CreateDirectoryW(const wchar_t* path, void* security_attributes) {
    fake::run_before_call("CreateDirectoryW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(path);
    if (begin("CreateDirectoryW", p, 0, &error)) FAIL_WITH(FALSE);
    (void)security_attributes;
    if (fake::exceeds_plain_limit(p, fake::plain_directory_path_capacity)) {
        fake::last_error = fake::ERROR_FILENAME_EXCED_RANGE;
        return FALSE;
    }
    std::wstring a = fake::absolute(p);
    if (fake::has_overlong_component(a)) {
        fake::last_error = fake::ERROR_INVALID_NAME;
        return FALSE;
    }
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
    node.created_at = st().clock;
    return TRUE;
}

DWORD GetFileAttributesW(const wchar_t* file_name) {
    fake::run_before_call("GetFileAttributesW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("GetFileAttributesW", p, 0, &error)) FAIL_WITH(INVALID_FILE_ATTRIBUTES);
    if (fake::refuse_plain_path(p)) return INVALID_FILE_ATTRIBUTES;
    if (fake::is_drive_root(fake::absolute(p))) return FILE_ATTRIBUTE_DIRECTORY;
    fake::Node* n = fake::find_node(p);
    if (n != nullptr && n->delete_pending) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return INVALID_FILE_ATTRIBUTES;
    }
    if (n != nullptr) return fake::attributes_of(*n);
    fake::last_error = fake::missing_error(fake::absolute(p));
    return INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(const wchar_t* file_name, WIN32_FILE_ATTRIBUTE_DATA* information) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("GetFileAttributesExW", p, 0, &error)) FAIL_WITH(FALSE);
    if (fake::refuse_plain_path(p)) return FALSE;
    fake::Node* n = fake::find_node(p);
    if (n == nullptr) {
        fake::last_error = fake::missing_error(fake::absolute(p));
        return FALSE;
    }
    if (n->delete_pending) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    *information = WIN32_FILE_ATTRIBUTE_DATA{};
    information->dwFileAttributes = fake::attributes_of(*n);
    std::uint64_t size = n->directory ? 0 : n->data.size();
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

// A file or a directory, with everything below it, under a new name in one
// step. A directory with anything held or open inside stays, as Windows
// refuses to move it; a held file stays too.
BOOL MoveFileExW(const wchar_t* existing_name, const wchar_t* new_name, DWORD flags) {
    fake::run_before_call("MoveFileExW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring from = fake::copy_of(existing_name);
    std::wstring to = fake::copy_of(new_name);
    if (begin("MoveFileExW", from + L" -> " + to, flags, &error)) FAIL_WITH(FALSE);
    if (fake::refuse_plain_path(from) || fake::refuse_plain_path(to)) return FALSE;
    fake::Node* n = fake::find_node(from);
    if (n == nullptr) {
        fake::last_error = fake::missing_error(fake::absolute(from));
        return FALSE;
    }
    if (n->delete_pending) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    std::wstring to_absolute = fake::absolute(to);
    if (fake::has_overlong_component(to_absolute)) {
        fake::last_error = fake::ERROR_INVALID_NAME;
        return FALSE;
    }
    if (!fake::directory_exists(fake::parent_path(to_absolute))) {
        fake::last_error = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    std::wstring from_key = fake::key_of(from);
    std::wstring to_key = fake::key_of(to_absolute);
    fake::Node* there = fake::find_node(to_absolute);
    if (there != nullptr && to_key != from_key) {
        if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
            fake::last_error = ERROR_ALREADY_EXISTS;
            return FALSE;
        }
        if (there->directory || n->directory || fake::file_held(*there) || there->read_only) {
            fake::last_error = ERROR_ACCESS_DENIED;
            return FALSE;
        }
    }
    if (fake::delete_denied(from_key, n->file_index)) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    if (n->directory ? fake::tree_held(from_key) : fake::file_held(*n)) {
        fake::last_error = n->directory ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    if (n->directory && to_key.compare(0, from_key.size() + 1, from_key + L"\\") == 0) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    std::map<std::wstring, fake::Node> moved;
    std::wstring prefix = from_key + L"\\";
    std::size_t from_length = fake::absolute(from).size();
    for (auto it = st().nodes.begin(); it != st().nodes.end();) {
        if (it->first == from_key || it->first.compare(0, prefix.size(), prefix) == 0) {
            fake::Node node = it->second;
            node.name = to_absolute + node.name.substr(std::min(node.name.size(), from_length));
            if (it->first == from_key) node.short_name.clear();  // a new name, a new alias
            moved[to_key + it->first.substr(from_key.size())] = node;
            it = st().nodes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [key, node] : moved) st().nodes[key] = node;
    fake::move_handles(from_key, to_key, to_absolute, from_length);
    return TRUE;
}

BOOL SetFileAttributesW(const wchar_t* file_name, DWORD attributes) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("SetFileAttributesW", p, attributes, &error)) FAIL_WITH(FALSE);
    if (fake::refuse_plain_path(p)) return FALSE;
    fake::Node* n = fake::find_node(p);
    if (n == nullptr) {
        fake::last_error = fake::missing_error(fake::absolute(p));
        return FALSE;
    }
    fake::set_read_only_of(*n, (attributes & FILE_ATTRIBUTE_READONLY) != 0);
    return TRUE;
}

// A file, or a file link itself; a directory needs RemoveDirectoryW.
BOOL DeleteFileW(const wchar_t* file_name) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("DeleteFileW", p, 0, &error)) FAIL_WITH(FALSE);
    if (fake::refuse_plain_path(p)) return FALSE;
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
    if (n->delete_pending) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    std::wstring key = fake::key_of(p);
    if (fake::delete_denied(key, n->file_index)) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    if (fake::other_handles_on(key, n->file_index, nullptr) > 0) n->delete_pending = true;
    else st().nodes.erase(key);
    return TRUE;
}

// An empty directory, or a directory link itself, whatever its target holds.
BOOL RemoveDirectoryW(const wchar_t* path) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(path);
    if (begin("RemoveDirectoryW", p, 0, &error)) FAIL_WITH(FALSE);
    if (fake::refuse_plain_path(p)) return FALSE;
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
    if (n->delete_pending) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    std::wstring key = fake::key_of(p);
    if (!n->link && fake::has_children(key)) {
        fake::last_error = ERROR_DIR_NOT_EMPTY;
        return FALSE;
    }
    if (fake::delete_denied(key, n->file_index)) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    if (fake::other_handles_on(key, n->file_index, nullptr) > 0) n->delete_pending = true;
    else st().nodes.erase(key);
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
    if (fake::refuse_plain_path(p)) return INVALID_HANDLE_VALUE;
    // "DIR\\*", or "DIR\\TEXT*": the names that begin with TEXT, letter case
    // aside, and those whose 8.3 alias does (Windows matches a pattern
    // against both names), the dot entries only when they match.
    std::size_t cut = p.rfind(L'\\');
    std::wstring start = cut == std::wstring::npos ? L"" : p.substr(cut + 1, p.size() - cut - 2);
    if (p.size() < 2 || cut == std::wstring::npos || p.back() != L'*' ||
        start.find_first_of(L"*?<>\"") != std::wstring::npos) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring folded_start = fake::fold(start);
    auto begins = [&](const std::wstring& name) { return fake::fold(name).compare(0, folded_start.size(), folded_start) == 0; };
    std::wstring directory = fake::absolute(p.substr(0, cut));
    if (!fake::directory_exists(directory)) {
        fake::last_error = fake::find_node(directory) != nullptr ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring key = fake::key_of(directory);
    fake::Node* self = fake::find_node(directory);
    if (self != nullptr && self->link) key = fake::fold(self->link_target);
    auto entry = [](const std::wstring& name, DWORD attributes, const fake::Node* shown = nullptr) {
        WIN32_FIND_DATAW data{};
        data.dwFileAttributes = attributes;
        std::size_t length = std::min(name.size(), MAX_PATH - 1);
        std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), data.cFileName);
        if (shown != nullptr && !shown->directory) {
            data.nFileSizeHigh = static_cast<DWORD>(shown->data.size() >> 32);
            data.nFileSizeLow = static_cast<DWORD>(shown->data.size());
            data.ftLastWriteTime = fake::filetime_at(shown->written_at);
        }
        return data;
    };
    std::vector<WIN32_FIND_DATAW> listing;
    if (!fake::is_drive_root(directory)) {
        if (begins(L".")) listing.push_back(entry(L".", FILE_ATTRIBUTE_DIRECTORY));
        if (begins(L"..")) listing.push_back(entry(L"..", FILE_ATTRIBUTE_DIRECTORY));
    }
    if (!start.empty() && st().settings.short_names) fake::give_short_names(key);
    std::wstring prefix = key + L"\\";
    for (auto it = st().nodes.lower_bound(prefix); it != st().nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        if (it->first.find(L'\\', prefix.size()) != std::wstring::npos) continue;
        if (!begins(it->second.name.substr(it->second.name.rfind(L'\\') + 1)) &&
            (it->second.short_name.empty() || !begins(it->second.short_name)))
            continue;
        // A Unix link to a file shows as that file (Wine 8 marks only links to folders).
        const fake::Node* shown = &it->second;
        if (!shown->unix_link_to.empty()) {
            auto target = st().nodes.find(fake::fold(shown->unix_link_to));
            if (target == st().nodes.end()) continue;
            shown = &target->second;
        }
        listing.push_back(entry(it->second.name.substr(it->second.name.rfind(L'\\') + 1), fake::attributes_of(*shown), shown));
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
    // The regular end of a listing, which callers tell from a real failure by this error code.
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
        // A handle that is not a live search handle is counted in the report, where a test can
        // find the mistake.
        st().report.closed_twice++;
        return FALSE;
    }
    // The entry is marked and not removed, so the table still knows the value after it was closed.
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
    // Tries the whole path first, then cuts it at each backslash from the right. If "C:\Long Name"
    // has the short form "C:\LONGNA~1", then "C:\Long Name\x.txt" becomes "C:\LONGNA~1\x.txt" on
    // the second try.
    for (std::size_t end = stripped.size(); end > 0; end = stripped.rfind(L'\\', end - 1)) {
        auto it = st().short_paths.find(fake::fold(stripped.substr(0, end)));
        if (it != st().short_paths.end()) {
            // The rest comes from the unstripped path, so closing backslashes given by the caller
            // survive.
            result = it->second + path.substr(end);
            break;
        }
        // Leaves before rfind can yield npos, which as the next end would stand for the whole text
        // again and never let the loop finish.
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

DWORD GetSystemDirectoryW(wchar_t* buffer, UINT size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetSystemDirectoryW", L"", size, &error)) FAIL_WITH(0);
    return fake::copy_out(st().settings.system_directory, buffer, size);
}

HANDLE CreateFileMappingW(HANDLE file, void* attributes, DWORD protection, DWORD maximum_size_high,
                          DWORD maximum_size_low, const wchar_t* name) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("CreateFileMappingW", L"", protection, &error)) FAIL_WITH(nullptr);
    fake::HandleObject* h = fake::live_handle(file, fake::HandleKind::file);
    if (h == nullptr) return nullptr;
    if (attributes != nullptr || name != nullptr || maximum_size_high != 0 || maximum_size_low != 0 ||
        protection != PAGE_READONLY || (h->access & GENERIC_READ) == 0) {
        fake::last_error = protection == PAGE_READONLY && (h->access & GENERIC_READ) == 0 ? ERROR_ACCESS_DENIED
                                                                                          : ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    auto it = st().nodes.find(h->key);
    if (it == st().nodes.end() || it->second.directory || it->second.file_index != h->file_index) {
        fake::last_error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    // "An attempt to map a file with a length of 0 (zero) fails with an
    // error code of ERROR_FILE_INVALID." (CreateFileMappingW)
    if (it->second.data.empty()) {
        fake::last_error = 1006;  // ERROR_FILE_INVALID
        return nullptr;
    }
    std::string bytes = it->second.data;
    HANDLE mapping = fake::new_handle(fake::HandleKind::mapping, h->path, 0);
    st().handles[reinterpret_cast<std::uintptr_t>(mapping)].mapped = std::move(bytes);
    return mapping;
}

const void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, std::size_t size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("MapViewOfFile", L"", access, &error)) FAIL_WITH(nullptr);
    fake::HandleObject* h = fake::live_handle(mapping, fake::HandleKind::mapping);
    if (h == nullptr) return nullptr;
    if (access != FILE_MAP_READ || offset_high != 0 || offset_low != 0 || size != 0) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // A view of its own, exactly the file's size, so that a read past the
    // end shows under the address sanitizer.
    auto view = std::make_unique<char[]>(h->mapped.size());
    std::memcpy(view.get(), h->mapped.data(), h->mapped.size());
    const void* address = view.get();
    st().file_views[address] = std::move(view);
    return address;
}

BOOL UnmapViewOfFile(const void* view) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("UnmapViewOfFile", L"", 0, &error)) FAIL_WITH(FALSE);
    if (st().file_views.erase(view) == 0) {
        fake::last_error = 487;  // ERROR_INVALID_ADDRESS
        return FALSE;
    }
    return TRUE;
}

HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path) {
    Guard g(state_mutex);
    DWORD error = 0;
    constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
    if (begin("SHGetFolderPathW", L"", static_cast<std::uint64_t>(folder), &error)) return E_FAIL;
    (void)owner;
    (void)token;
    (void)flags;
    // Any folder other than the profile picks the local data folder here, but the next check
    // refuses unknown ones before the value is used.
    const std::wstring& value =
        folder == CSIDL_PROFILE ? st().settings.profile_folder : st().settings.local_appdata_folder;
    // An empty setting lets a test play a system that cannot name the folder.
    if (value.empty() || (folder != CSIDL_PROFILE && folder != CSIDL_LOCAL_APPDATA)) return E_FAIL;
    // The real function takes no size and expects room for MAX_PATH units, so the value is cut to
    // leave one for the terminator.
    fake::copy_out(value.substr(0, MAX_PATH - 1), path, MAX_PATH);
    return S_OK;
}

}  // namespace platform
