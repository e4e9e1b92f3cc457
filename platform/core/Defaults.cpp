/*
 * Keeps settings as JSON objects in files, with one Store per absolute path shared by the handles
 * of the process. Reads go through current(), which compares the file's stat result with the
 * cached version and parses again on a difference; typed getters then check the JSON type. Writes
 * go through update(), which takes a lock file, reads past the cache, lets a callback choose the
 * new value and replaces the file. Readers take no file lock, because a replacement appears in one
 * rename.
 */
#include "platform/core/Defaults.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/DefaultsUpdate.h"
#include "platform/core/FileAccess.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/core/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>

namespace plat {
namespace {

constexpr const char* kDataMarker = "$data";

Logger& log() {
    static Logger logger = Logger::forCategory(QStringLiteral("Defaults"));
    return logger;
}

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// The contents of the file at one moment.
struct Snapshot {
    // False when the file could not be read or parsed; object is then empty and must not be
    // written back.
    bool available = true;
    std::optional<FileVersion> version;  // none: the file does not exist
    Json object = Json::object();
};

// A settings file is a few KiB: one read usually takes it whole, and the buffer stays a small
// part of the stack.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

// Appends up to the end of the file; on false, out may hold part of the text.
bool readAll(int fd, std::string& out) {
    char buffer[kReadChunkBytes];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out.append(buffer, std::size_t(n));
    }
}

}  // namespace

// One file's reader, writer and cache. Handles on several threads may share it, so cache_ is
// touched only under cacheMutex_, while the paths are const and need no lock.
class Defaults::Store {
public:
    explicit Store(QString path) : path_(std::move(path)), nativePath_(QFile::encodeName(path_)) {}

    const QString& path() const { return path_; }

    // The current contents, re-read only when the file changed since the last read.
    Snapshot current() {
        struct stat status {};
        if (::stat(nativePath_.constData(), &status) != 0) {
            // A missing file counts as an empty store; other failures, such as a denied
            // permission, make it unavailable.
            if (errno == ENOENT || errno == ENOTDIR) {
                return Snapshot{};
            }
            return unavailable();
        }
        {
            const std::lock_guard lock(cacheMutex_);
            if (cache_ && cache_->version && *cache_->version == fileVersionOf(status)) {
                // The copy is made under the mutex, so another thread refreshing the cache cannot
                // change the caller's snapshot.
                return *cache_;
            }
        }
        // Reads without the mutex, so a slow disk does not hold up cache hits; two threads may
        // then both read, and each returns its own result.
        Snapshot fresh = readFile();
        const std::lock_guard lock(cacheMutex_);
        cache_ = isSettled(fresh) ? std::optional(fresh) : std::nullopt;
        return fresh;
    }

    Defaults::UpdateOutcome update(const QString& key, const Defaults::Change& change) {
        Defaults::UpdateOutcome outcome;
        if (!ensureFolder()) {
            log().error(QStringLiteral("Cannot create the folder of %1").arg(path_));
            return outcome;
        }
        // Held until return, so reading, changing and replacing are one step among all writers
        // that use the lock. Each call opens the lock file anew and flock belongs to that opening,
        // so threads of one process exclude each other too.
        const UniqueFd lock(openLock());
        if (!lock.isValid()) {
            log().error(QStringLiteral("Cannot lock %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
            return outcome;
        }
        while (::flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                log().error(QStringLiteral("Cannot lock %1").arg(path_));
                return outcome;
            }
        }
        // Read from disk under the lock and not from the cache, so the change builds on what the
        // last writer left.
        Snapshot snapshot = readFile();
        // Writing this snapshot back would replace the unreadable contents with an object holding
        // a single key.
        if (!snapshot.available) {
            log().error(QStringLiteral("Refusing to write %1: it is not a readable JSON object").arg(path_));
            return outcome;
        }
        outcome.available = true;
        const std::string name = key.toStdString();
        std::optional<Json> before;
        if (const auto it = snapshot.object.find(name); it != snapshot.object.end()) {
            before = *it;
        }
        // The callback runs with the file lock held: if it updated the same file, it would wait
        // for itself forever.
        const std::optional<Json> after = change(before);
        // Until the replacement succeeds the old value is the answer, so a failed write reports
        // what the file still holds.
        outcome.value = before;
        // An unchanged value leaves the file and its time alone; written stays false although the
        // store holds what was asked.
        if (after == before) {
            return outcome;
        }
        if (after) {
            snapshot.object[name] = *after;
        } else {
            snapshot.object.erase(name);
        }
        if (!replaceFile(snapshot)) {
            return outcome;
        }
        outcome.written = true;
        outcome.value = after;
        // Dropped and not refilled: the new file is too young to be cached, so the next read loads
        // it.
        const std::lock_guard cacheLock(cacheMutex_);
        cache_.reset();
        return outcome;
    }

private:
    // File times advance in coarse steps and inode numbers are reused, so a file
    // replaced twice within one step can look unchanged. Like git's "racily
    // clean" rule, only a version old enough to have settled is cached: 100 ms
    // is ten times the coarsest step of file times (one kernel tick, 1-10 ms).
    static constexpr std::int64_t kSettledAgeNanoseconds = 100'000'000;

    // A file modified at 10.000 s and read at 10.050 s is 50 ms old and not cached; read at 10.150
    // s it is. A modification time in the future gives a negative age, which also counts as
    // unsettled.
    static bool isSettled(const Snapshot& snapshot) {
        if (!snapshot.version) {
            return false;
        }
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t nowNs = std::int64_t(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
        return nowNs - snapshot.version->modifiedNs > kSettledAgeNanoseconds;
    }

    static Snapshot unavailable() {
        Snapshot snapshot;
        snapshot.available = false;
        return snapshot;
    }

    Snapshot readFile() const {
        const UniqueFd fd(::open(nativePath_.constData(), O_RDONLY | O_CLOEXEC));
        if (!fd.isValid()) {
            // The file may vanish between the stat in current() and this open; that is an empty
            // store too.
            return errno == ENOENT ? Snapshot{} : unavailable();
        }
        struct stat status {};
        std::string text;
        // fstat on the open descriptor ties the version to the very file being read, even if
        // another is renamed over the path meanwhile.
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !readAll(fd.get(), text)) {
            return unavailable();
        }
        Snapshot snapshot;
        // Set before parsing, so a settled malformed file is cached as unavailable and not parsed
        // again at every read.
        snapshot.version = fileVersionOf(status);
        // Without exceptions a syntax error gives a discarded value; an empty file ends up there
        // as well.
        Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            snapshot.available = false;
            return snapshot;
        }
        snapshot.object = std::move(parsed);
        return snapshot;
    }

    bool ensureFolder() const {
        const QString folder = QFileInfo(path_).absolutePath();
        if (QFileInfo(folder).isDir()) {
            return true;
        }
        return Paths::ensurePrivateDirectory(folder);
    }

    int openLock() const {
        // The lock needs a file of its own: each write puts a new file at the settings path, and a
        // lock on the old one would not stop a writer opening the new one.
        const QByteArray lockPath = nativePath_ + ".lock";
        return ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }

    bool replaceFile(const Snapshot& snapshot) const {
        // Text that is not valid UTF-8 gets replacement characters; the default handler would
        // throw here.
        const std::string text = snapshot.object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        return writeFileAtomically(path_, QByteArray::fromStdString(text), 0600);
    }

    const QString path_;
    const QByteArray nativePath_;
    std::mutex cacheMutex_;
    // Empty before the first settled read, after a read that was too fresh, and after a write by
    // this store.
    std::optional<Snapshot> cache_;
};

namespace {

// One store per file in the process, so its cache serves every handle.
std::shared_ptr<Defaults::Store> storeFor(const QString& filePath) {
    static std::mutex mutex;
    // Weak pointers let a store go with its last handle; an expired entry is replaced at the next
    // request for that path.
    static std::map<QString, std::weak_ptr<Defaults::Store>> stores;
    // Relative and absolute spellings meet in one store; symbolic links are not resolved, so a
    // link gets its own.
    const QString path = QFileInfo(filePath).absoluteFilePath();
    const std::lock_guard lock(mutex);
    if (auto existing = stores[path].lock()) {
        return existing;
    }
    auto store = std::make_shared<Defaults::Store>(path);
    stores[path] = store;
    return store;
}

}  // namespace

Defaults::Defaults(const QString& filePath) : store_(storeFor(filePath)) {}

Defaults Defaults::standard(const QString& bundleIdentifier) {
    return Defaults(Paths::standardDefaultsFile(bundleIdentifier));
}

Defaults Defaults::suite(const QString& suiteName) { return Defaults(Paths::suiteDefaultsFile(suiteName)); }

const QString& Defaults::filePath() const { return store_->path(); }

bool Defaults::isAvailable() const { return store_->current().available; }

// A key stored as JSON null is present: it answers a null value, not nothing, and contains() is
// true for it.
std::optional<Json> Defaults::value(const QString& key) const {
    const Snapshot snapshot = store_->current();
    if (!snapshot.available) {
        return std::nullopt;
    }
    const auto it = snapshot.object.find(key.toStdString());
    if (it == snapshot.object.end()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<bool> Defaults::boolValue(const QString& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_boolean()) {
        return std::nullopt;
    }
    return stored->get<bool>();
}

std::optional<std::int64_t> Defaults::integerValue(const QString& key) const {
    const auto stored = value(key);
    if (!stored) {
        return std::nullopt;
    }
    // Tested first because is_number_integer() also holds for unsigned numbers. A parsed 30 is
    // unsigned and fits; 9223372036854775808 is one past the signed maximum and answers nothing;
    // -5 takes the signed branch below.
    if (stored->is_number_unsigned()) {
        const auto number = stored->get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return std::int64_t(number);
    }
    if (stored->is_number_integer()) {
        return stored->get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<double> Defaults::doubleValue(const QString& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_number()) {
        return std::nullopt;
    }
    // Integers are converted too, and beyond 2^53 they may be rounded.
    return stored->get<double>();
}

std::optional<QString> Defaults::stringValue(const QString& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(stored->get<std::string>());
}

std::optional<QByteArray> Defaults::dataValue(const QString& key) const {
    const auto stored = value(key);
    if (!stored) {
        return std::nullopt;
    }
    return jsonToData(*stored);
}

bool Defaults::setValue(const QString& key, const Json& value) {
    // Success is judged by the value afterwards, so setting what is already stored succeeds
    // without a write.
    return update(key, [&value](const std::optional<Json>&) { return std::optional<Json>(value); }).value == value;
}

bool Defaults::contains(const QString& key) const { return value(key).has_value(); }

bool Defaults::setBool(const QString& key, bool value) { return setValue(key, Json(value)); }

bool Defaults::setInteger(const QString& key, std::int64_t value) { return setValue(key, Json(value)); }

bool Defaults::setDouble(const QString& key, double value) { return setValue(key, Json(value)); }

bool Defaults::setString(const QString& key, const QString& value) { return setValue(key, Json(value.toStdString())); }

bool Defaults::setData(const QString& key, const QByteArray& value) { return setValue(key, dataToJson(value)); }

bool Defaults::remove(const QString& key) {
    const UpdateOutcome outcome = update(key, [](const std::optional<Json>&) { return std::optional<Json>(); });
    // Removing an absent key succeeds. The availability test is needed because an unreadable store
    // also leaves the value empty.
    return outcome.available && !outcome.value;
}

Defaults::UpdateOutcome Defaults::update(const QString& key, const Change& change) {
    return store_->update(key, change);
}

// The bytes of "Hi" become {"$data": "SGk="}; jsonToData() reverses this.
Json Defaults::dataToJson(const QByteArray& data) { return Json{{kDataMarker, data.toBase64().toStdString()}}; }

std::optional<QByteArray> Defaults::jsonToData(const Json& value) {
    // Exactly one member is required, so an ordinary object that has the marker among other keys
    // is not taken for data.
    if (!value.is_object() || value.size() != 1) {
        return std::nullopt;
    }
    const auto it = value.find(kDataMarker);
    if (it == value.end() || !it->is_string()) {
        return std::nullopt;
    }
    // Strict decoding refuses malformed text as a whole, where the default would skip bad
    // characters and return altered bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

}  // namespace plat
