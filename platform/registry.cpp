/*
 * Keeps a tree of keys with typed values in a SQLite file, modelled on the Windows registry. Keys
 * live in registry_keys with the root as row 1, and values live in registry_values. Each name is
 * stored as given and also folded to lower case, and all lookups go by the folded form. open
 * creates a missing file as a draft that is linked into place; prepareSchema then checks the
 * file's identity, initialises an empty file and runs a quick integrity check. Every public call
 * goes through writeTransaction or readTransaction, which split the backslash path, run one
 * transaction and resolve keys with findKey or ensureKey; failures are kept in lastError_.
 */
#include "platform/registry.hpp"

#include "platform/folders.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Marks a file as this suite's registry ("VREG"), so that a path pointing at some other SQLite
// database is refused instead of being filled with our tables.
constexpr std::int64_t kApplicationId = 0x56524547;
// Stored as user_version. A registry with a higher number is refused by prepareSchema rather than
// touched.
constexpr std::int64_t kSchemaVersion = 1;

// The schema inserts the root with this very id.
constexpr std::int64_t kRootKeyId = 1;
// Row ids start at 1, so 0 can stand for "no such key".
constexpr std::int64_t kNoKey = 0;

// Windows has the same limit; it also keeps the nested deletes of a key's subtree shallow.
constexpr std::size_t kMaxKeyDepth = 512;

// UNIQUE (parent, folded) makes "Foo" and "foo" the same key under one parent. The cascades run
// only because prepareSchema turns foreign keys on for each connection. The data column has no
// declared type, so it keeps text, integers and blobs as given.
constexpr const char* kSchema = R"sql(
CREATE TABLE registry_keys (
    id INTEGER PRIMARY KEY,
    parent INTEGER REFERENCES registry_keys (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    UNIQUE (parent, folded)
);
CREATE TABLE registry_values (
    key INTEGER NOT NULL REFERENCES registry_keys (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    type INTEGER NOT NULL CHECK (type BETWEEN 1 AND 4),
    data,
    PRIMARY KEY (key, folded)
) WITHOUT ROWID;
INSERT INTO registry_keys (id, parent, name, folded) VALUES (1, NULL, '', '');
)sql";

// The codes stored in the type column; fixed here so that the file format never depends on the
// order of ValueType.
int typeCode(ValueType type) {
    switch (type) {
    case ValueType::Text:
        return 1;
    case ValueType::Integer:
        return 2;
    case ValueType::Boolean:
        return 3;
    case ValueType::Binary:
        return 4;
    }
    // Reached only by a value outside the four enumerators; the CHECK on the type column would
    // then refuse the row.
    return 0;
}

// Names compare with ASCII case folding only, which covers the names the programs use.
std::string fold(std::string_view name) {
    // Only A to Z change. Bytes of multi-byte UTF-8 characters are left alone, so "Ä" and "ä" stay
    // different names.
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

std::string displayName(std::string_view valueName) {
    return valueName.empty() ? std::string("(default)") : std::string(valueName);
}

struct KeyPath {
    std::vector<std::string> parts;
    std::string error;
};

// Empty segments are dropped: `\A\\B\` splits into A and B. Both "" and `\` give no parts at all,
// which stands for the root.
KeyPath splitKey(std::string_view key) {
    KeyPath path;
    if (key.find('\0') != std::string_view::npos) {
        path.error = "invalid key path: it contains a NUL character";
        return path;
    }
    std::size_t start = 0;
    // When no separator is left, end becomes the size, so start becomes size + 1 and the loop
    // ends.
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string_view::npos)
            end = key.size();
        if (end > start)
            path.parts.emplace_back(key.substr(start, end - start));
        start = end + 1;
    }
    // The depth is checked after splitting, so empty segments do not count toward the limit.
    if (path.parts.size() > kMaxKeyDepth)
        path.error = "invalid key path: more than " + std::to_string(kMaxKeyDepth) + " levels";
    return path;
}

int execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

class Statement {
public:
    // A failed prepare is kept in rc_. The codes of later binds do not replace it, and step
    // returns it, so callers check for errors only once, at step.
    Statement(sqlite3* db, const char* sql) : rc_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bindInteger(int index, std::int64_t number) { keep(sqlite3_bind_int64(stmt_, index, number)); }

    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after the call.
    void bindText(int index, std::string_view text) {
        // An empty view may have no data pointer, which SQLite would store as NULL.
        keep(sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
    }

    void bindBlob(int index, const Bytes& data) {
        // As with text, a null pointer would bind NULL; the address of noBytes binds a zero-length
        // blob instead.
        static const std::uint8_t noBytes = 0;
        keep(sqlite3_bind_blob64(stmt_, index, data.empty() ? &noBytes : data.data(), data.size(),
                                 SQLITE_TRANSIENT));
    }

    // SQLITE_ROW, SQLITE_DONE or the error code, also of a failed prepare or bind.
    int step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }

    // Makes the statement ready to run again with new parameters.
    void reset() {
        // Bindings are cleared, so a parameter left unbound on the next run is NULL rather than
        // its old value.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }

    std::string text(int column) {
        // The text is read before its size, so the size counts the UTF-8 bytes of that text. A
        // NULL column gives an empty string.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        const int size = sqlite3_column_bytes(stmt_, column);
        return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
    }

    Bytes blob(int column) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
        const int size = sqlite3_column_bytes(stmt_, column);
        // A NULL column and a zero-length blob both give empty Bytes.
        return data == nullptr ? Bytes() : Bytes(data, data + size);
    }

private:
    // The first error wins; later calls cannot hide it.
    void keep(int rc) {
        if (rc_ == SQLITE_OK)
            rc_ = rc;
    }

    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

// Ends with ROLLBACK unless committed; for a read transaction that is simply its end.
class Transaction {
public:
    enum class Kind { Read, Write };

    // IMMEDIATE takes the write lock at once, so two writers queue up on the busy timeout instead
    // of one failing with SQLITE_BUSY in the middle of its work.
    Transaction(sqlite3* db, Kind kind)
        : db_(db), rc_(execute(db, kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN")) {}
    ~Transaction() {
        // Autocommit is back on after a COMMIT or a failed BEGIN, so only a transaction that is
        // still open is rolled back.
        if (sqlite3_get_autocommit(db_) == 0)
            execute(db_, "ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // SQLITE_OK when the transaction is running.
    int beginResult() const { return rc_; }
    // If COMMIT fails, the transaction may still be open, and the destructor then rolls it back.
    int commit() { return execute(db_, "COMMIT"); }

private:
    sqlite3* db_;
    int rc_;
};

struct FileIdentity {
    std::int64_t applicationId = 0;
    std::int64_t schemaVersion = 0;
    std::int64_t objectCount = 0;
};

// Reads column 0 of the first row. Any result other than a row, including SQLITE_DONE, is returned
// as the error.
int readPragmaInteger(sqlite3* db, const char* sql, std::int64_t& number) {
    Statement statement(db, sql);
    const int rc = statement.step();
    if (rc != SQLITE_ROW)
        return rc;
    number = statement.integer(0);
    return SQLITE_OK;
}

// Call inside a transaction, so that the numbers come from one state of the file.
int readIdentity(sqlite3* db, FileIdentity& identity) {
    int rc = readPragmaInteger(db, "PRAGMA application_id", identity.applicationId);
    if (rc == SQLITE_OK)
        rc = readPragmaInteger(db, "PRAGMA user_version", identity.schemaVersion);
    if (rc == SQLITE_OK)
        rc = readPragmaInteger(db, "SELECT count(*) FROM sqlite_schema", identity.objectCount);
    return rc;
}

bool isCurrentRegistry(const FileIdentity& identity) {
    return identity.applicationId == kApplicationId && identity.schemaVersion == kSchemaVersion;
}

bool isEmptyDatabase(const FileIdentity& identity) {
    return identity.applicationId == 0 && identity.schemaVersion == 0 && identity.objectCount == 0;
}

// The text of a failed SQLite call, with a hint for the cases a user can act on.
std::string describeFailure(sqlite3* db, const fs::path& path, std::string_view action, int rc) {
    std::string text = std::string(action) + " " + path.string() + ": " +
                       (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // Extended codes are on, so masking with 0xff gives the primary code: SQLITE_BUSY_SNAPSHOT
    // becomes SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        text += " (another program holds a lock on it)";
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        text += " (the file is damaged or not a registry; it is left as it is)";
        break;
    default:
        break;
    }
    return text;
}

std::string notARegistry(const fs::path& path) {
    return path.string() + " is not a registry file; it is left as it is";
}

// Makes an empty database a registry: WAL journal, tables, root key and identity. Returns the
// error text, or "" on success, also when another program did it first.
std::string initialise(sqlite3* db, const fs::path& path) {
    const char* action = "cannot set up the registry";
    {
        Statement journal(db, "PRAGMA journal_mode = WAL");
        if (int rc = journal.step(); rc != SQLITE_ROW)
            return describeFailure(db, path, action, rc);
    }

    Transaction transaction(db, Transaction::Kind::Write);
    if (int rc = transaction.beginResult(); rc != SQLITE_OK)
        return describeFailure(db, path, action, rc);
    FileIdentity identity;
    // The identity is read again under the write lock. Another program may have set the file up
    // since it was last read, and in that case this returns "" at once.
    if (int rc = readIdentity(db, identity); rc != SQLITE_OK)
        return describeFailure(db, path, action, rc);
    if (isCurrentRegistry(identity))
        return {};
    if (!isEmptyDatabase(identity))
        return notARegistry(path);
    const std::string setup = std::string(kSchema) +
                              "PRAGMA application_id = " + std::to_string(kApplicationId) +
                              ";\nPRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
    if (int rc = execute(db, setup.c_str()); rc != SQLITE_OK)
        return describeFailure(db, path, action, rc);
    if (int rc = transaction.commit(); rc != SQLITE_OK)
        return describeFailure(db, path, action, rc);
    return {};
}

// Builds a new registry beside `file` and links it into place, so that no program ever sees a
// half-made one. When another program links its own first, that one is kept.
std::string createRegistryFile(const fs::path& file) {
    static std::atomic<unsigned> drafts{0};
    // The process id keeps the drafts of different processes apart, and the counter keeps apart
    // those of threads in one process, e.g. registry.db.new-4321-0, then -1.
    const fs::path draft =
        file.string() + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(drafts++);
    const auto removeDraft = [&draft] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((draft.string() + suffix).c_str());
    };
    removeDraft(); // left by a crashed process that had the same id

    // Created here rather than by SQLite so that it is private from the first moment; SQLite
    // gives its -wal and -shm files the same mode.
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot create the registry " + draft.string() + ": " + std::strerror(errno);
    ::close(fd);

    std::string error;
    {
        sqlite3* raw = nullptr;
        // No create flag is given: the empty file made above is opened, and SQLite sees an empty
        // database.
        const int rc = sqlite3_open_v2(draft.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
        error = rc == SQLITE_OK ? initialise(db.get(), draft)
                                : describeFailure(db.get(), draft, "cannot create the registry", rc);
    } // closing folds the WAL back into the file, which stays in WAL mode
    // link never replaces an existing name. When another program's registry is already in place,
    // EEXIST leaves the error empty and the caller opens that registry.
    if (error.empty() && ::link(draft.c_str(), file.c_str()) != 0 && errno != EEXIST)
        error = "cannot create the registry " + file.string() + ": " + std::strerror(errno);
    // The draft name is removed in every case; after a successful link the file lives on under
    // `file`.
    removeDraft();
    return error;
}

} // namespace

// Empty segments vanish and spelling is kept: `a\\B\` becomes `\a\B`, and the root or an empty
// path becomes `\`.
std::string normalizedKeyPath(std::string_view key) {
    std::string normalized;
    for (const std::string& part : splitKey(key).parts)
        normalized += "\\" + part;
    return normalized.empty() ? "\\" : normalized;
}

ValueType typeOf(const RegistryValue& value) {
    // Correct only while the alternatives of RegistryValue are in the order of ValueType;
    // upsertValue and readValue depend on this.
    return static_cast<ValueType>(value.index());
}

std::string_view typeName(ValueType type) {
    switch (type) {
    case ValueType::Text:
        return "text";
    case ValueType::Integer:
        return "integer";
    case ValueType::Boolean:
        return "boolean";
    case ValueType::Binary:
        return "binary";
    }
    return "unknown";
}

void RegistryStore::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

RegistryStore::RegistryStore() = default;
RegistryStore::~RegistryStore() = default;
RegistryStore::RegistryStore(RegistryStore&& other) noexcept = default;
RegistryStore& RegistryStore::operator=(RegistryStore&& other) noexcept = default;

// The text is kept for lastError(), and a copy travels in the result.
RegistryResult RegistryStore::fail(std::string text) {
    lastError_ = std::move(text);
    return {lastError_};
}

RegistryResult RegistryStore::failSqlite(std::string_view action, int rc) {
    return fail(describeFailure(db_.get(), path_, action, rc));
}

bool RegistryStore::startOperation() {
    // Cleared at the start of each operation, so lastError() describes only the latest call.
    lastError_.clear();
    if (db_)
        return true;
    fail("the registry store is not open");
    return false;
}

RegistryResult RegistryStore::open(const fs::path& file, const RegistryOptions& options) {
    // Closing first means a failed open leaves the store closed. path_ is set before any check, so
    // that every message names the file.
    close();
    lastError_.clear();
    path_ = file;

    struct stat status {};
    // Only a missing file leads to creation. Other stat errors fall through, and the open below
    // reports them.
    if (::stat(file.c_str(), &status) != 0 && errno == ENOENT) {
        if (!options.createIfMissing)
            return fail("there is no registry file " + file.string());
        if (file.has_parent_path()) {
            if (FolderResult folder = createMissingFolders(file.parent_path()); !folder.ok())
                return fail("cannot create the registry: " + folder.error);
        }
        if (std::string error = createRegistryFile(file); !error.empty())
            return fail(error);
    }

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite can hand back a handle even when opening fails. Holding it in db_ lets failSqlite
    // read its message before reset closes it.
    db_.reset(db);
    if (rc != SQLITE_OK) {
        RegistryResult result = failSqlite("cannot open the registry", rc);
        db_.reset();
        return result;
    }
    sqlite3_extended_result_codes(db, 1);
    // A negative timeout becomes 0, which means no waiting at all. Values beyond the range of int
    // become INT_MAX milliseconds.
    sqlite3_busy_timeout(db, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                 options.busyTimeout.count(), 0, std::numeric_limits<int>::max())));

    RegistryResult result = prepareSchema();
    if (!result.ok())
        db_.reset();
    return result;
}

RegistryResult RegistryStore::prepareSchema() {
    sqlite3* db = db_.get();
    const char* action = "cannot open the registry";
    // SQLite keeps foreign keys off unless they are turned on for each connection. Without this,
    // the ON DELETE CASCADE clauses would not run, and deleted keys would leave their sub-keys and
    // values behind.
    if (int rc = execute(db, "PRAGMA foreign_keys = ON"); rc != SQLITE_OK)
        return failSqlite(action, rc);

    // Only reads until the file is known to be ours or empty: nothing is written to a file that
    // is refused.
    FileIdentity identity;
    {
        Transaction transaction(db, Transaction::Kind::Read);
        int rc = transaction.beginResult();
        if (rc == SQLITE_OK)
            rc = readIdentity(db, identity);
        if (rc != SQLITE_OK)
            return failSqlite(action, rc);
    }
    // Tested before the general identity check, so that a newer registry gets its own message.
    if (identity.applicationId == kApplicationId && identity.schemaVersion > kSchemaVersion)
        return fail("the registry " + path_.string() + " has format " +
                    std::to_string(identity.schemaVersion) + ", newer than this program knows (" +
                    std::to_string(kSchemaVersion) + ")");
    // A file with another application id is refused, and so is one with ours and an older format
    // number.
    if (isEmptyDatabase(identity)) {
        if (std::string error = initialise(db, path_); !error.empty())
            return fail(error);
    } else if (!isCurrentRegistry(identity)) {
        return fail(notARegistry(path_));
    }

    // A damaged file is refused before anything is written to it. The store is small, so the
    // check costs little.
    Statement check(db, "PRAGMA quick_check(1)");
    // quick_check(1) stops at the first problem; a sound file answers with a single row, "ok".
    const int rc = check.step();
    if (rc != SQLITE_ROW)
        return failSqlite(action, rc);
    if (std::string verdict = check.text(0); verdict != "ok")
        return fail("the registry " + path_.string() + " is damaged (" + verdict + "); it is left as it is");
    return {};
}

void RegistryStore::close() {
    db_.reset();
}

bool RegistryStore::isOpen() const {
    return db_ != nullptr;
}

const fs::path& RegistryStore::path() const {
    return path_;
}

const std::string& RegistryStore::lastError() const {
    return lastError_;
}

// Walks down from the root with one lookup by parent and folded name per part. No parts gives the
// root, and a missing level gives kNoKey. A SQLite failure gives nothing, with lastError_ set. For
// example, "A\B" with no A returns kNoKey after the first lookup.
std::optional<std::int64_t> RegistryStore::findKey(const std::vector<std::string>& parts) {
    Statement lookup(db_.get(), "SELECT id FROM registry_keys WHERE parent = ?1 AND folded = ?2");
    std::int64_t id = kRootKeyId;
    for (const std::string& part : parts) {
        lookup.reset();
        lookup.bindInteger(1, id);
        lookup.bindText(2, fold(part));
        const int rc = lookup.step();
        if (rc == SQLITE_DONE)
            return kNoKey;
        if (rc != SQLITE_ROW) {
            failSqlite("cannot read the registry", rc);
            return std::nullopt;
        }
        id = lookup.integer(0);
    }
    return id;
}

// Works like findKey, but missing levels are inserted with the caller's spelling while existing
// levels keep theirs. It must run inside a write transaction, so that levels made before a failure
// are rolled back.
std::optional<std::int64_t> RegistryStore::ensureKey(const std::vector<std::string>& parts) {
    Statement lookup(db_.get(), "SELECT id FROM registry_keys WHERE parent = ?1 AND folded = ?2");
    Statement insert(db_.get(), "INSERT INTO registry_keys (parent, name, folded) VALUES (?1, ?2, ?3)");
    std::int64_t id = kRootKeyId;
    for (const std::string& part : parts) {
        const std::string folded = fold(part);
        lookup.reset();
        lookup.bindInteger(1, id);
        lookup.bindText(2, folded);
        int rc = lookup.step();
        if (rc == SQLITE_ROW) {
            id = lookup.integer(0);
            continue;
        }
        if (rc == SQLITE_DONE) {
            insert.reset();
            insert.bindInteger(1, id);
            insert.bindText(2, part);
            insert.bindText(3, folded);
            rc = insert.step();
        }
        // SQLITE_DONE reaches here only after a successful insert. A lookup error skips the insert
        // and ends here.
        if (rc != SQLITE_DONE) {
            failSqlite("cannot write the registry", rc);
            return std::nullopt;
        }
        // The row just inserted becomes the parent for the next part.
        id = sqlite3_last_insert_rowid(db_.get());
    }
    return id;
}

// The checks run before BEGIN, so a bad path takes no lock. A body returns false after recording
// its error through fail or failSqlite, and the Transaction destructor then rolls back everything
// it wrote.
template <typename Body> RegistryResult RegistryStore::writeTransaction(std::string_view key, Body&& body) {
    if (!startOperation())
        return {lastError_};
    KeyPath path = splitKey(key);
    if (!path.error.empty())
        return fail(path.error);
    Transaction transaction(db_.get(), Transaction::Kind::Write);
    if (int rc = transaction.beginResult(); rc != SQLITE_OK)
        return failSqlite("cannot write the registry", rc);
    if (!body(path.parts))
        return {lastError_};
    if (int rc = transaction.commit(); rc != SQLITE_OK)
        return failSqlite("cannot write the registry", rc);
    return {};
}

RegistryResult RegistryStore::createKey(std::string_view key) {
    return writeTransaction(
        key, [&](const std::vector<std::string>& parts) { return ensureKey(parts).has_value(); });
}

RegistryResult RegistryStore::deleteKey(std::string_view key) {
    return writeTransaction(key, [&](const std::vector<std::string>& parts) {
        if (parts.empty()) {
            fail("the root key cannot be deleted");
            return false;
        }
        const std::optional<std::int64_t> id = findKey(parts);
        if (!id)
            return false;
        if (*id == kNoKey) {
            fail("no such key: " + std::string(key));
            return false;
        }
        // Sub-keys and values go with it through ON DELETE CASCADE.
        Statement remove(db_.get(), "DELETE FROM registry_keys WHERE id = ?1");
        remove.bindInteger(1, *id);
        if (int rc = remove.step(); rc != SQLITE_DONE) {
            failSqlite("cannot write the registry", rc);
            return false;
        }
        return true;
    });
}

// When the name exists in another spelling, only type and data change, so writing "Foo" over "foo"
// keeps the name "foo".
bool RegistryStore::upsertValue(std::int64_t keyId, std::string_view name, const RegistryValue& value) {
    if (name.find('\0') != std::string_view::npos) {
        fail("invalid value name: it contains a NUL character");
        return false;
    }
    Statement upsert(db_.get(),
                     "INSERT INTO registry_values (key, name, folded, type, data) "
                     "VALUES (?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    upsert.bindInteger(1, keyId);
    upsert.bindText(2, name);
    upsert.bindText(3, fold(name));
    // Booleans are stored as 0 or 1 with a type code of their own, which keeps them apart from
    // integers when they are read back.
    upsert.bindInteger(4, typeCode(typeOf(value)));
    if (const auto* text = std::get_if<std::string>(&value))
        upsert.bindText(5, *text);
    else if (const auto* number = std::get_if<std::int64_t>(&value))
        upsert.bindInteger(5, *number);
    else if (const auto* flag = std::get_if<bool>(&value))
        upsert.bindInteger(5, *flag ? 1 : 0);
    else
        upsert.bindBlob(5, std::get<Bytes>(value));
    if (int rc = upsert.step(); rc != SQLITE_DONE) {
        failSqlite("cannot write the registry", rc);
        return false;
    }
    return true;
}

// Runs one writing statement with an integer and an optional text parameter.
bool RegistryStore::runStatement(const char* sql, std::int64_t first, std::string_view second) {
    Statement statement(db_.get(), sql);
    statement.bindInteger(1, first);
    // An empty second leaves ?2 unbound, that is NULL, for statements that use only ?1.
    if (!second.empty())
        statement.bindText(2, second);
    if (int rc = statement.step(); rc != SQLITE_DONE) {
        failSqlite("cannot write the registry", rc);
        return false;
    }
    return true;
}

RegistryResult RegistryStore::setValue(std::string_view key, std::string_view name,
                                       const RegistryValue& value) {
    return setValues(key, {NamedValue{std::string(name), value}});
}

RegistryResult RegistryStore::setValues(std::string_view key, const std::vector<NamedValue>& values) {
    // Names are checked before any transaction begins, so a bad name takes no lock; upsertValue
    // checks each name again.
    for (const NamedValue& value : values) {
        if (value.name.find('\0') != std::string::npos)
            return fail("invalid value name: it contains a NUL character");
    }
    return writeTransaction(key, [&](const std::vector<std::string>& parts) {
        // All values are written in one transaction: if one value fails, none of them is kept, and
        // the key is not created either.
        const std::optional<std::int64_t> id = ensureKey(parts);
        if (!id)
            return false;
        for (const NamedValue& value : values) {
            if (!upsertValue(*id, value.name, value.value))
                return false;
        }
        return true;
    });
}

namespace {

// Whether the key path `inner` lies inside `outer` (or is it), letter case ignored.
bool isWithin(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
    // For inner A\B\C and outer a\b this is true; an equal path is also true.
    if (inner.size() < outer.size())
        return false;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (fold(inner[i]) != fold(outer[i]))
            return false;
    }
    return true;
}

} // namespace

// Makes `key` hold exactly `values` and no sub-keys. When previousKey names another key, that key
// is deleted afterwards, all in one transaction.
RegistryResult RegistryStore::replaceKey(std::string_view key, const std::vector<NamedValue>& values,
                                         std::string_view previousKey) {
    const KeyPath previous = splitKey(previousKey);
    if (!previous.error.empty())
        return fail(previous.error);
    return writeTransaction(key, [&](const std::vector<std::string>& parts) {
        if (parts.empty()) {
            fail("the root key cannot be replaced");
            return false;
        }
        const bool hasPrevious = !previous.parts.empty();
        // True when previousKey names the target itself, in any letter case; that key is then
        // replaced, not deleted.
        const bool previousIsTarget =
            hasPrevious && isWithin(parts, previous.parts) && parts.size() == previous.parts.size();
        // A target inside the previous key would be removed by the final delete, so it is refused.
        if (hasPrevious && !previousIsTarget && isWithin(parts, previous.parts)) {
            fail("cannot save " + std::string(key) + " inside " + std::string(previousKey));
            return false;
        }
        const std::optional<std::int64_t> existing = findKey(parts);
        if (!existing)
            return false;
        std::int64_t id = *existing;
        if (id != kNoKey) {
            // An existing key is emptied in place and keeps its id. Its values are removed, its
            // sub-keys go with their subtrees through the cascade, and its name is respelled as
            // given.
            if (!runStatement("DELETE FROM registry_values WHERE key = ?1", id) ||
                !runStatement("DELETE FROM registry_keys WHERE parent = ?1", id) ||
                !runStatement("UPDATE registry_keys SET name = ?2 WHERE id = ?1", id, parts.back()))
                return false;
        } else {
            const std::optional<std::int64_t> created = ensureKey(parts);
            if (!created)
                return false;
            id = *created;
        }
        for (const NamedValue& value : values) {
            if (!upsertValue(id, value.name, value.value))
                return false;
        }
        // The old key goes last. If it lay inside the target, clearing the target has already
        // removed it; findKey then gives kNoKey and nothing more is deleted.
        if (hasPrevious && !previousIsTarget) {
            const std::optional<std::int64_t> old = findKey(previous.parts);
            if (!old)
                return false;
            if (*old != kNoKey && !runStatement("DELETE FROM registry_keys WHERE id = ?1", *old))
                return false;
        }
        return true;
    });
}

RegistryResult RegistryStore::renameKey(std::string_view from, std::string_view to) {
    const KeyPath source = splitKey(from);
    if (!source.error.empty())
        return fail(source.error);
    return writeTransaction(to, [&](const std::vector<std::string>& parts) {
        if (source.parts.empty() || parts.empty()) {
            fail("the root key cannot be moved");
            return false;
        }
        const std::optional<std::int64_t> sourceId = findKey(source.parts);
        if (!sourceId)
            return false;
        if (*sourceId == kNoKey) {
            fail("no such key: " + std::string(from));
            return false;
        }
        const std::optional<std::int64_t> targetId = findKey(parts);
        if (!targetId)
            return false;
        // The paths fold to the same key, so only the spelling of the last part is written, e.g.
        // a\foo to a\Foo.
        if (*targetId == *sourceId)
            return runStatement("UPDATE registry_keys SET name = ?2 WHERE id = ?1", *sourceId, parts.back());
        if (*targetId != kNoKey) {
            fail("the key " + std::string(to) + " exists already");
            return false;
        }
        // Moving a key under itself would make it its own ancestor and cut its subtree off from
        // the root.
        if (isWithin(parts, source.parts)) {
            fail("cannot move " + std::string(from) + " inside itself");
            return false;
        }
        // Missing parents of the target are created.
        const std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
        const std::optional<std::int64_t> parent = ensureKey(parentParts);
        if (!parent)
            return false;
        // The row keeps its id, so its sub-keys and values follow with no copying.
        Statement move(db_.get(),
                       "UPDATE registry_keys SET parent = ?2, name = ?3, folded = ?4 WHERE id = ?1");
        move.bindInteger(1, *sourceId);
        move.bindInteger(2, *parent);
        move.bindText(3, parts.back());
        move.bindText(4, fold(parts.back()));
        if (int rc = move.step(); rc != SQLITE_DONE) {
            failSqlite("cannot write the registry", rc);
            return false;
        }
        return true;
    });
}

RegistryResult RegistryStore::writeText(std::string_view key, std::string_view name, std::string_view text) {
    return setValue(key, name, std::string(text));
}

RegistryResult RegistryStore::writeInteger(std::string_view key, std::string_view name, std::int64_t number) {
    return setValue(key, name, number);
}

RegistryResult RegistryStore::writeBool(std::string_view key, std::string_view name, bool flag) {
    return setValue(key, name, flag);
}

RegistryResult RegistryStore::writeBinary(std::string_view key, std::string_view name, const Bytes& data) {
    return setValue(key, name, data);
}

RegistryResult RegistryStore::deleteValue(std::string_view key, std::string_view name) {
    return writeTransaction(key, [&](const std::vector<std::string>& parts) {
        const std::optional<std::int64_t> id = findKey(parts);
        if (!id)
            return false;
        if (*id == kNoKey) {
            fail("no such key: " + std::string(key));
            return false;
        }
        Statement remove(db_.get(), "DELETE FROM registry_values WHERE key = ?1 AND folded = ?2");
        remove.bindInteger(1, *id);
        remove.bindText(2, fold(name));
        if (int rc = remove.step(); rc != SQLITE_DONE) {
            failSqlite("cannot write the registry", rc);
            return false;
        }
        // sqlite3_changes counts the rows of the last statement; 0 means the value was not there.
        if (sqlite3_changes(db_.get()) == 0) {
            fail("no such value: " + displayName(name) + " in " + std::string(key));
            return false;
        }
        return true;
    });
}

// Any failure, and a missing key, both return `missing`. lastError() tells them apart: it is empty
// when the key was simply absent and set when something failed. One read transaction makes the key
// lookup and the body see the same state of the file.
template <typename Result, typename Body>
Result RegistryStore::readTransaction(std::string_view key, Result missing, Body&& body) {
    if (!startOperation())
        return missing;
    KeyPath path = splitKey(key);
    if (!path.error.empty()) {
        fail(path.error);
        return missing;
    }
    Transaction transaction(db_.get(), Transaction::Kind::Read);
    if (int rc = transaction.beginResult(); rc != SQLITE_OK) {
        failSqlite("cannot read the registry", rc);
        return missing;
    }
    const std::optional<std::int64_t> id = findKey(path.parts);
    if (!id || *id == kNoKey)
        return missing;
    return body(*id);
}

bool RegistryStore::keyExists(std::string_view key) {
    return readTransaction(key, false, [](std::int64_t) { return true; });
}

// `sql` must take the key id as ?1 and yield names in column 0.
std::optional<std::vector<std::string>> RegistryStore::listNames(std::string_view key, const char* sql) {
    using Names = std::optional<std::vector<std::string>>;
    return readTransaction(key, Names(), [&](std::int64_t id) -> Names {
        Statement list(db_.get(), sql);
        list.bindInteger(1, id);
        std::vector<std::string> names;
        int rc;
        while ((rc = list.step()) == SQLITE_ROW)
            names.push_back(list.text(0));
        if (rc != SQLITE_DONE) {
            failSqlite("cannot read the registry", rc);
            return std::nullopt;
        }
        return names;
    });
}

std::optional<std::vector<std::string>> RegistryStore::subKeys(std::string_view key) {
    // Sorted by folded name, so the order ignores letter case.
    return listNames(key, "SELECT name FROM registry_keys WHERE parent = ?1 ORDER BY folded");
}

std::optional<std::vector<std::string>> RegistryStore::valueNames(std::string_view key) {
    return listNames(key, "SELECT name FROM registry_values WHERE key = ?1 ORDER BY folded");
}

std::optional<RegistryValue> RegistryStore::readValue(std::string_view key, std::string_view name) {
    using Value = std::optional<RegistryValue>;
    return readTransaction(key, Value(), [&](std::int64_t id) -> Value {
        Statement select(db_.get(), "SELECT type, data FROM registry_values WHERE key = ?1 AND folded = ?2");
        select.bindInteger(1, id);
        select.bindText(2, fold(name));
        const int rc = select.step();
        if (rc == SQLITE_DONE)
            return std::nullopt;
        if (rc != SQLITE_ROW) {
            failSqlite("cannot read the registry", rc);
            return std::nullopt;
        }
        const std::int64_t code = select.integer(0);
        // The stored type code decides the alternative, not the type SQLite gives the data.
        if (code == typeCode(ValueType::Text))
            return RegistryValue(select.text(1));
        if (code == typeCode(ValueType::Integer))
            return RegistryValue(select.integer(1));
        if (code == typeCode(ValueType::Boolean))
            return RegistryValue(select.integer(1) != 0);
        if (code == typeCode(ValueType::Binary))
            return RegistryValue(select.blob(1));
        fail("the registry " + path_.string() + " holds a value of unknown type " + std::to_string(code));
        return std::nullopt;
    });
}

// A read failure also counts as no value.
bool RegistryStore::valueExists(std::string_view key, std::string_view name) {
    return readValue(key, name).has_value();
}

std::optional<std::string> RegistryStore::readText(std::string_view key, std::string_view name) {
    std::optional<RegistryValue> value = readValue(key, name);
    // The text is moved out of the local optional rather than copied.
    if (auto* text = value ? std::get_if<std::string>(&*value) : nullptr)
        return std::move(*text);
    return std::nullopt;
}

std::optional<std::int64_t> RegistryStore::readInteger(std::string_view key, std::string_view name) {
    const std::optional<RegistryValue> value = readValue(key, name);
    if (!value)
        return std::nullopt;
    // Integers and Booleans convert both ways: true reads as 1, and readBool treats any non-zero
    // integer as true. Text and binary values never convert.
    if (const auto* number = std::get_if<std::int64_t>(&*value))
        return *number;
    if (const auto* flag = std::get_if<bool>(&*value))
        return *flag ? 1 : 0;
    return std::nullopt;
}

std::optional<bool> RegistryStore::readBool(std::string_view key, std::string_view name) {
    const std::optional<RegistryValue> value = readValue(key, name);
    if (!value)
        return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&*value))
        return *flag;
    if (const auto* number = std::get_if<std::int64_t>(&*value))
        return *number != 0;
    return std::nullopt;
}

std::optional<Bytes> RegistryStore::readBinary(std::string_view key, std::string_view name) {
    std::optional<RegistryValue> value = readValue(key, name);
    if (auto* data = value ? std::get_if<Bytes>(&*value) : nullptr)
        return std::move(*data);
    return std::nullopt;
}

std::string RegistryStore::readText(std::string_view key, std::string_view name, std::string_view fallback) {
    // The fallback also stands for a value of another type and for a failed read.
    return readText(key, name).value_or(std::string(fallback));
}

std::int64_t RegistryStore::readInteger(std::string_view key, std::string_view name, std::int64_t fallback) {
    return readInteger(key, name).value_or(fallback);
}

bool RegistryStore::readBool(std::string_view key, std::string_view name, bool fallback) {
    return readBool(key, name).value_or(fallback);
}

} // namespace velmora::platform
