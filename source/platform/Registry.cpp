#include "platform/Registry.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

// ---- descriptors -------------------------------------------------------------------------

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Holds an exclusive flock for its lifetime.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (!fd_.Valid())
            return;
        while (flock(fd_.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                fd_.Reset();
                return;
            }
        }
    }
    ~FileLock()
    {
        if (fd_.Valid())
            flock(fd_.Get(), LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_.Valid(); }

private:
    UniqueFd fd_;
};

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, std::string* text)
{
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text->append(buffer, static_cast<std::size_t>(got));
    }
}

// ---- the tree of keys --------------------------------------------------------------------

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        const std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i) {
            const unsigned char x = static_cast<unsigned char>(LowerAscii(a[i]));
            const unsigned char y = static_cast<unsigned char>(LowerAscii(b[i]));
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
    bool operator==(const Value&) const = default;
};

struct Key {
    std::map<std::string, Key, NoCaseLess> subKeys;
    std::map<std::string, Value, NoCaseLess> values;

    Key() = default;
    Key(Key&&) noexcept = default;
    Key& operator=(Key&&) noexcept = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();
};

// A tree read from a file may be many thousands of levels deep: it is taken apart level by
// level, never by a recursion as deep as the tree.
Key::~Key()
{
    if (subKeys.empty())
        return;
    std::vector<std::map<std::string, Key, NoCaseLess>> pending;
    pending.push_back(std::move(subKeys));
    while (!pending.empty()) {
        std::map<std::string, Key, NoCaseLess> level = std::move(pending.back());
        pending.pop_back();
        for (auto& entry : level) {
            if (!entry.second.subKeys.empty())
                pending.push_back(std::move(entry.second.subKeys));
        }
    } // each level goes with keys that no longer hold any sub-key
}

using KeyPath = std::vector<std::string>;

KeyPath SplitPath(const std::string& path)
{
    KeyPath parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

Key* FindKey(Key& root, const KeyPath& path)
{
    Key* key = &root;
    for (const std::string& part : path) {
        auto it = key->subKeys.find(part);
        if (it == key->subKeys.end())
            return nullptr;
        key = &it->second;
    }
    return key;
}

Key& CreateKey(Key& root, const KeyPath& path)
{
    Key* key = &root;
    for (const std::string& part : path)
        key = &key->subKeys[part]; // keeps the existing name's case when it exists
    return *key;
}

// ---- the file format ---------------------------------------------------------------------

constexpr const char* kHeader = "MOROVANTA-REGISTRY\t1";

std::string Escape(const BYTE* data, std::size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const BYTE byte = data[i];
        if (byte < 0x20 || byte == 0x7F || byte == '%') {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::string Escape(const std::string& text) { return Escape(reinterpret_cast<const BYTE*>(text.data()), text.size()); }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::vector<BYTE> Unescape(const std::string& text)
{
    std::vector<BYTE> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<BYTE>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(static_cast<BYTE>(text[i]));
        }
    }
    return out;
}

std::string UnescapeText(const std::string& text)
{
    const std::vector<BYTE> bytes = Unescape(text);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::optional<DWORD> ParseType(const std::string& text)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<DWORD>(number);
}

Key Parse(const std::string& text)
{
    Key root;
    Key* current = &root;
    std::string currentPath; // the path of `current` as its line wrote it
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> fields = SplitTabs(text.substr(start, end - start));
        start = end + 1;
        if (fields.size() == 2 && fields[0] == "key") {
            std::string path = UnescapeText(fields[1]);
            // Keys are written parent first, each line with its whole path: a key below the
            // one before is taken from there, not looked up from the root again.
            const bool below = !currentPath.empty() && path.size() > currentPath.size() + 1 &&
                               path[currentPath.size()] == '\\' &&
                               path.compare(0, currentPath.size(), currentPath) == 0;
            current = below ? &CreateKey(*current, SplitPath(path.substr(currentPath.size() + 1)))
                            : &CreateKey(root, SplitPath(path));
            currentPath = std::move(path);
        } else if (fields.size() == 4 && fields[0] == "value") {
            const std::optional<DWORD> type = ParseType(fields[2]);
            if (type)
                current->values[UnescapeText(fields[1])] = Value{*type, Unescape(fields[3])};
        }
    }
    return root;
}

// The line of a key (with its escaped path) and the lines of its values.
void SerializeValues(const Key& key, const std::string& escapedPath, std::string* out)
{
    *out += "key\t" + escapedPath + "\n";
    for (const auto& [name, value] : key.values) {
        *out += "value\t" + Escape(name) + "\t" + std::to_string(value.type) + "\t" +
                Escape(value.bytes.data(), value.bytes.size()) + "\n";
    }
}

// Every key depth first, without recursion. A key is written when it holds values or no
// sub-keys; the keys above it are implied by its path, as reading the file creates them,
// so a deep tree writes one line per branch, not one whole path per level.
std::string Serialize(const Key& root)
{
    std::string out = std::string(kHeader) + "\n";
    if (!root.values.empty())
        SerializeValues(root, "", &out);
    struct Level {
        std::map<std::string, Key, NoCaseLess>::const_iterator next, end;
        std::size_t pathLength; // of the escaped path of the key whose sub-keys these are
    };
    std::string path; // escaped; a '\\' is never escaped, so the parts escape one by one
    std::vector<Level> levels{{root.subKeys.begin(), root.subKeys.end(), 0}};
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.end) {
            levels.pop_back();
            continue;
        }
        const auto& [name, key] = *level.next++;
        path.resize(level.pathLength);
        if (!path.empty())
            path += '\\';
        path += Escape(name);
        if (!key.values.empty() || key.subKeys.empty())
            SerializeValues(key, path, &out);
        levels.push_back({key.subKeys.begin(), key.subKeys.end(), path.size()});
    }
    return out;
}

// ---- one hive file -----------------------------------------------------------------------

void (*g_beforeRenameHook)() = nullptr;

struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& status)
    {
        return FileIdentity{true, status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    }
    bool operator==(const FileIdentity& other) const
    {
        if (exists != other.exists)
            return false;
        return !exists || (device == other.device && inode == other.inode && size == other.size &&
                           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
                           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec);
    }
};

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Result of a change function that found nothing to change: no write is needed.
constexpr LONG kUnchanged = -1;

class Hive {
public:
    Hive(std::function<std::string()> pathOf, bool readOnly) : pathOf_(std::move(pathOf)), readOnly_(readOnly) {}

    bool ReadOnly() const { return readOnly_; }
    std::string Path() const { return pathOf_(); }
    // Changes whenever the tree may have lost keys (a load, a change): a key found before
    // is only to be used while the generation is the same.
    std::uint64_t Generation() const { return generation_; }

    // The tree as the file holds it now; inside a batch that has written, the batch's tree
    // (the lock keeps every other writer out meanwhile).
    Key& Current()
    {
        if (!batchLock_)
            Refresh();
        return root_;
    }

    // Applies `change` to the newest tree under the file lock and writes the result; inside
    // a batch the writing waits for the batch's end.
    LONG Modify(const std::function<LONG(Key&)>& change)
    {
        if (readOnly_)
            return ERROR_ACCESS_DENIED;
        if (batchLock_)
            return Apply(change);
        const std::string path = Path();
        if (!EnsureFolder(FolderOf(path)))
            return ERROR_ACCESS_DENIED;
        auto lock = std::make_unique<FileLock>(path + ".lock");
        if (!lock->Held())
            return ERROR_ACCESS_DENIED;
        Refresh();
        if (unreadable_)
            return ERROR_ACCESS_DENIED; // never replace a file whose contents we could not see
        if (batching_) {
            batchLock_ = std::move(lock); // kept until the batch ends
            return Apply(change);
        }
        const LONG result = Apply(change);
        return result == ERROR_SUCCESS ? WritePending() : result;
    }

    void BeginBatch() { batching_ = true; }

    // Writes what the batch changed and lets other writers in again.
    LONG EndBatch()
    {
        batching_ = false;
        const LONG result = batchLock_ ? WritePending() : ERROR_SUCCESS;
        batchLock_.reset();
        return result;
    }

private:
    // Changes the tree in memory. The change functions check everything before they change
    // anything, so a refused change leaves the tree as it was.
    LONG Apply(const std::function<LONG(Key&)>& change)
    {
        ++generation_;
        const LONG result = change(root_);
        if (result == kUnchanged)
            return ERROR_SUCCESS;
        if (result == ERROR_SUCCESS)
            dirty_ = true;
        return result;
    }

    // Writes the tree when it changed, under the lock the caller holds. After a failure the
    // copy in memory is dropped, so the next call reads what the file really holds.
    LONG WritePending()
    {
        if (!dirty_)
            return ERROR_SUCCESS;
        dirty_ = false;
        if (Save(loadedPath_)) // the file the lock was taken for, read under it
            return ERROR_SUCCESS;
        Forget();
        return ERROR_WRITE_FAULT;
    }

    void Refresh()
    {
        const std::string path = Path();
        if (path != loadedPath_) {
            loadedPath_ = path;
            Forget();
        }
        struct stat status {};
        const FileIdentity now = stat(path.c_str(), &status) == 0 ? FileIdentity::Of(status) : FileIdentity{};
        if (loaded_ && now == identity_)
            return;
        Load(path);
    }

    void Forget()
    {
        ++generation_;
        loaded_ = false;
        unreadable_ = false;
        dirty_ = false;
        identity_ = FileIdentity{};
        heldOpen_.Reset();
        root_ = Key{};
    }

    void Load(const std::string& path)
    {
        Forget();
        UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.Valid()) {
            unreadable_ = errno != ENOENT;
            loaded_ = true;
            return;
        }
        struct stat status {};
        std::string text;
        if (fstat(fd.Get(), &status) != 0 || !ReadAll(fd.Get(), &text)) {
            unreadable_ = true;
            loaded_ = true;
            return;
        }
        root_ = Parse(text);
        identity_ = FileIdentity::Of(status);
        // Holding the file open keeps its inode number from being given to a newer file,
        // so a replaced file always shows a different identity.
        heldOpen_ = std::move(fd);
        loaded_ = true;
    }

    // Writes root_ to a temporary file and renames it over `path`. The tree in memory is
    // what the new file holds, so it stays, and the new file's identity is taken from the
    // temporary file's descriptor, which is held open from then on: no reading back.
    bool Save(const std::string& path)
    {
        std::string temporary = path + ".XXXXXX";
        UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC)); // mode 0600
        if (!fd.Valid())
            return false;
        const bool written =
            fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), Serialize(root_)) && fsync(fd.Get()) == 0;
        if (!written) {
            unlink(temporary.c_str());
            return false;
        }
        if (g_beforeRenameHook != nullptr)
            g_beforeRenameHook();
        if (rename(temporary.c_str(), path.c_str()) != 0) {
            unlink(temporary.c_str());
            return false;
        }
        UniqueFd folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.Valid())
            fsync(folder.Get());
        struct stat status {};
        if (fstat(fd.Get(), &status) != 0) {
            Forget(); // written; the next call reads it back
            return true;
        }
        identity_ = FileIdentity::Of(status); // after the rename, which may change the times
        heldOpen_ = std::move(fd);
        loadedPath_ = path;
        loaded_ = true;
        unreadable_ = false;
        return true;
    }

    std::function<std::string()> pathOf_;
    bool readOnly_;
    std::string loadedPath_;
    bool loaded_ = false;
    bool unreadable_ = false;
    bool dirty_ = false; // root_ holds changes the file does not
    bool batching_ = false;
    std::unique_ptr<FileLock> batchLock_; // held from a batch's first write to its end
    FileIdentity identity_;
    UniqueFd heldOpen_;
    Key root_;
    std::uint64_t generation_ = 0;
};

std::string ConfigOverride()
{
    const char* folder = std::getenv("MOROVANTA_CONFIG_DIR");
    return (folder != nullptr && *folder != '\0') ? WithTrailingSeparator(folder) : std::string();
}

std::string UserHivePath() { return UserConfigFolder() + "user.reg"; }

std::string MachineHivePath()
{
    const std::string overridden = ConfigOverride();
    return (overridden.empty() ? std::string("/etc/morovanta/") : overridden) + "machine.reg";
}

// ---- handles -----------------------------------------------------------------------------

// A key's path as a chain of its parts from the key up to the hive's root (null: the root).
// Keys opened below one another share the parts above them, so an open key costs its own
// parts only, however deep it lies.
struct PathPart {
    std::shared_ptr<PathPart> parent;
    std::string name;
    std::size_t depth = 0; // parts from the root down to this one

    PathPart(std::shared_ptr<PathPart> up, std::string part)
        : parent(std::move(up)), name(std::move(part)), depth(parent ? parent->depth + 1 : 1)
    {}
    PathPart(const PathPart&) = delete;
    PathPart& operator=(const PathPart&) = delete;
    // The parts nobody else holds go one by one, not by a recursion as long as the chain.
    ~PathPart()
    {
        std::shared_ptr<PathPart> next = std::move(parent);
        while (next && next.use_count() == 1)
            next = std::move(next->parent); // the part left behind has no parent to free
    }
};
using PathChain = std::shared_ptr<PathPart>;

PathChain Extend(PathChain base, const std::string& sub)
{
    for (std::string& part : SplitPath(sub))
        base = std::make_shared<PathPart>(std::move(base), std::move(part));
    return base;
}

KeyPath PartsOf(const PathChain& chain)
{
    KeyPath parts(chain ? chain->depth : 0);
    for (const PathPart* part = chain.get(); part != nullptr; part = part->parent.get())
        parts[part->depth - 1] = part->name;
    return parts;
}

struct OpenKey {
    HKEY hive;
    PathChain path;
    // The key last found for the path, valid while the hive's generation is `generation`.
    Key* found = nullptr;
    std::uint64_t generation = 0;
};

class Registry {
public:
    std::mutex mutex;

    Hive* HiveOf(HKEY hive)
    {
        if (hive == HKEY_CURRENT_USER)
            return &user_;
        if (hive == HKEY_LOCAL_MACHINE)
            return &machine_;
        return nullptr;
    }

    std::optional<OpenKey> Resolve(HKEY key) const
    {
        if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE)
            return OpenKey{key, {}};
        const auto it = handles_.find(key);
        if (it == handles_.end())
            return std::nullopt;
        return it->second;
    }

    // The open key of a handle (the hives' roots included), or null for an unknown handle.
    OpenKey* Find(HKEY key)
    {
        if (key == HKEY_CURRENT_USER)
            return &userRoot_;
        if (key == HKEY_LOCAL_MACHINE)
            return &machineRoot_;
        const auto it = handles_.find(key);
        return it == handles_.end() ? nullptr : &it->second;
    }

    // The key an open handle names in its hive's current tree, or null when it is gone. The
    // handle keeps the key it found until the tree changes, so a walk down a deep tree does
    // not look every key up from the root again.
    Key* Locate(OpenKey& key)
    {
        Hive& hive = *HiveOf(key.hive);
        Key& root = hive.Current(); // may read the file again, which changes the generation
        if (key.found == nullptr || key.generation != hive.Generation()) {
            key.found = FindKey(root, PartsOf(key.path));
            key.generation = hive.Generation();
        }
        return key.found;
    }

    HKEY Add(OpenKey key)
    {
        const HKEY handle = nextHandle_++;
        handles_.emplace(handle, std::move(key));
        return handle;
    }

    bool Remove(HKEY key) { return handles_.erase(key) != 0; }

    void BeginBatch()
    {
        if (batchDepth_++ == 0)
            user_.BeginBatch();
    }

    // The result of writing the file when the outermost batch ends, else ERROR_SUCCESS.
    LONG EndBatch()
    {
        if (batchDepth_ == 0 || --batchDepth_ > 0)
            return ERROR_SUCCESS;
        return user_.EndBatch(); // the machine hive is never written
    }

private:
    Hive user_{UserHivePath, false};
    Hive machine_{MachineHivePath, true};
    OpenKey userRoot_{HKEY_CURRENT_USER, {}};
    OpenKey machineRoot_{HKEY_LOCAL_MACHINE, {}};
    std::map<HKEY, OpenKey> handles_;
    HKEY nextHandle_ = 0x1000; // never reused while the process lives
    int batchDepth_ = 0;       // write batches alive in the process
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

KeyPath Join(const KeyPath& base, const std::string& sub)
{
    KeyPath path = base;
    for (std::string& part : SplitPath(sub))
        path.push_back(std::move(part));
    return path;
}

// Copies `value` out as RegQueryValueEx describes.
LONG CopyOut(const Value& value, DWORD* type, BYTE* data, DWORD* dataSize)
{
    if (type != nullptr)
        *type = value.type;
    const DWORD size = static_cast<DWORD>(value.bytes.size());
    if (data == nullptr) {
        if (dataSize != nullptr)
            *dataSize = size;
        return ERROR_SUCCESS;
    }
    if (dataSize == nullptr)
        return ERROR_INVALID_PARAMETER;
    const DWORD room = *dataSize;
    *dataSize = size;
    if (size > room)
        return ERROR_MORE_DATA;
    if (size > 0)
        std::memcpy(data, value.bytes.data(), size);
    return ERROR_SUCCESS;
}

} // namespace

LONG RegOpenKey(HKEY key, const std::string& subKey, HKEY* result)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    OpenKey* base = registry.Find(key);
    if (base == nullptr)
        return ERROR_INVALID_HANDLE;
    Key* parent = registry.Locate(*base);
    if (parent == nullptr)
        return ERROR_KEY_DELETED;
    Key* found = FindKey(*parent, SplitPath(subKey));
    if (found == nullptr)
        return ERROR_FILE_NOT_FOUND;
    *result =
        registry.Add(OpenKey{base->hive, Extend(base->path, subKey), found, registry.HiveOf(base->hive)->Generation()});
    return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY key, const std::string& subKey, HKEY* result, DWORD* disposition)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    const std::optional<OpenKey> base = registry.Resolve(key);
    if (!base)
        return ERROR_INVALID_HANDLE;
    Hive& hive = *registry.HiveOf(base->hive);
    if (hive.ReadOnly())
        return ERROR_ACCESS_DENIED;
    const KeyPath basePath = PartsOf(base->path);
    const KeyPath path = Join(basePath, subKey);
    OpenKey opened{base->hive, Extend(base->path, subKey)};
    DWORD found = REG_OPENED_EXISTING_KEY;
    if (FindKey(hive.Current(), path) != nullptr) { // no lock needed to open a key
        if (disposition != nullptr)
            *disposition = found;
        *result = registry.Add(std::move(opened));
        return ERROR_SUCCESS;
    }
    const LONG status = hive.Modify([&](Key& root) -> LONG {
        if (FindKey(root, basePath) == nullptr)
            return ERROR_KEY_DELETED;
        if (FindKey(root, path) != nullptr)
            return kUnchanged;
        CreateKey(root, path);
        found = REG_CREATED_NEW_KEY;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    if (disposition != nullptr)
        *disposition = found;
    *result = registry.Add(std::move(opened));
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    return registry.Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Runs `read` on the current contents of an open key, under the registry's lock.
template <typename Read>
LONG ReadOpenKey(HKEY key, Read read)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    OpenKey* opened = registry.Find(key);
    if (opened == nullptr)
        return ERROR_INVALID_HANDLE;
    const Key* found = registry.Locate(*opened);
    if (found == nullptr)
        return ERROR_KEY_DELETED;
    return read(*found);
}

LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* dataSize)
{
    return ReadOpenKey(key, [&](const Key& found) -> LONG {
        const auto it = found.values.find(name);
        if (it == found.values.end())
            return ERROR_FILE_NOT_FOUND;
        return CopyOut(it->second, type, data, dataSize);
    });
}

LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size)
{
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    const std::optional<OpenKey> opened = registry.Resolve(key);
    if (!opened)
        return ERROR_INVALID_HANDLE;
    Value value{type, std::vector<BYTE>(data, data + size)};
    const KeyPath path = PartsOf(opened->path);
    return registry.HiveOf(opened->hive)->Modify([&](Key& root) -> LONG {
        Key* target = FindKey(root, path);
        if (target == nullptr)
            return ERROR_KEY_DELETED;
        const auto it = target->values.find(name);
        if (it != target->values.end() && it->second == value)
            return kUnchanged;
        target->values[name] = std::move(value);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY key, const std::string& name)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    const std::optional<OpenKey> opened = registry.Resolve(key);
    if (!opened)
        return ERROR_INVALID_HANDLE;
    const KeyPath path = PartsOf(opened->path);
    return registry.HiveOf(opened->hive)->Modify([&](Key& root) -> LONG {
        Key* target = FindKey(root, path);
        if (target == nullptr)
            return ERROR_KEY_DELETED;
        return target->values.erase(name) != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteKey(HKEY key, const std::string& subKey)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    const std::optional<OpenKey> opened = registry.Resolve(key);
    if (!opened)
        return ERROR_INVALID_HANDLE;
    const KeyPath path = Join(PartsOf(opened->path), subKey);
    if (path.size() <= (opened->path ? opened->path->depth : 0))
        return ERROR_INVALID_PARAMETER; // a key is deleted from its parent, never itself
    return registry.HiveOf(opened->hive)->Modify([&](Key& root) -> LONG {
        Key* parent = FindKey(root, KeyPath(path.begin(), path.end() - 1));
        if (parent == nullptr)
            return ERROR_FILE_NOT_FOUND;
        const auto it = parent->subKeys.find(path.back());
        if (it == parent->subKeys.end())
            return ERROR_FILE_NOT_FOUND;
        if (!it->second.subKeys.empty())
            return ERROR_ACCESS_DENIED;
        parent->subKeys.erase(it);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKey(HKEY key, DWORD index, std::string* name)
{
    if (name == nullptr)
        return ERROR_INVALID_PARAMETER;
    return ReadOpenKey(key, [&](const Key& found) -> LONG {
        if (index >= found.subKeys.size())
            return ERROR_NO_MORE_ITEMS;
        *name = std::next(found.subKeys.begin(), index)->first;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, BYTE* data, DWORD* dataSize)
{
    if (name == nullptr)
        return ERROR_INVALID_PARAMETER;
    return ReadOpenKey(key, [&](const Key& found) -> LONG {
        if (index >= found.values.size())
            return ERROR_NO_MORE_ITEMS;
        const auto it = std::next(found.values.begin(), index);
        *name = it->first;
        return CopyOut(it->second, type, data, dataSize);
    });
}

RegistryWriteBatch::RegistryWriteBatch()
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    registry.BeginBatch();
}

RegistryWriteBatch::~RegistryWriteBatch() { Finish(); }

LONG RegistryWriteBatch::Finish()
{
    if (finished_)
        return result_;
    finished_ = true;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    result_ = registry.EndBatch();
    return result_;
}

std::string RegistryFilePath(HKEY hive)
{
    if (hive == HKEY_CURRENT_USER)
        return UserHivePath();
    if (hive == HKEY_LOCAL_MACHINE)
        return MachineHivePath();
    return std::string();
}

namespace registry_testing {
void SetBeforeRenameHook(void (*hook)()) { g_beforeRenameHook = hook; }
} // namespace registry_testing

} // namespace platform
