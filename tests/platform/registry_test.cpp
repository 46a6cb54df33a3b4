/*
 * Exercises the registry store end to end. Before each test, the RegistryTest fixture points the
 * XDG folder variables into a temporary folder and opens a store on registryPath(). The tests then
 * check name folding, key-path spellings, enumeration order, subtree deletion, typed values, file
 * modes, locking, concurrent writers and the refusal of damaged or foreign files. RawConnection
 * opens the same file through plain SQLite to count rows or hold locks, as another program would.
 * RegistryToolTest runs the velmora-reg executable in a child process and checks its output, its
 * exit status and the data it leaves behind.
 */
#include "platform/folders.hpp"
#include "platform/registry.hpp"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using velmora::testing::readFile;
using velmora::testing::TempFolder;
using velmora::testing::writeFile;
using namespace velmora::platform;
using namespace std::chrono_literals;

namespace {




// Masks with 07777, which keeps the setuid, setgid and sticky bits and drops the file-type bits.
// If stat fails, the expectation records the failure and the zeroed struct yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A plain SQLite connection, standing for another program that uses the same file.
class RawConnection {
public:
    // sqlite3_open with its default flags creates the file when it is missing, so the foreign
    // database test can build its file through this class.
    explicit RawConnection(const fs::path& path) { sqlite3_open(path.c_str(), &db_); }
    ~RawConnection() { sqlite3_close(db_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Returns only the SQLite result code and keeps no error message. sqlite3_exec runs statements
    // separated by semicolons in order and stops at the first failure, which the lock cases rely
    // on.
    int execute(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    // Returns -1 when the statement cannot be prepared or yields no row, for example when the
    // table does not exist. The table name is pasted into the SQL text, so only fixed names from
    // the tests belong here.
    std::int64_t count(const char* table) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = std::string("SELECT count(*) FROM ") + table;
        std::int64_t rows = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

// Each test gets a fresh temporary folder, an environment pointing into it, and an open store in
// the member store. The member file holds the path that every other connection in the test must
// use.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
        // The variables are set above before registryPath() is read, so a path derived from them
        // lands inside temp.
        file = registryPath();
        openStore(store);
    }

    // A fatal ASSERT inside this helper returns only from the helper. The calling test goes on, so
    // callers see later failures rather than an early stop.
    void openStore(RegistryStore& target, const RegistryOptions& options = {}) {
        const RegistryResult result = target.open(file, options);
        ASSERT_TRUE(result.ok()) << result.error;
    }

    // Declared before store, so it is destroyed after it: members are destroyed in reverse order,
    // and the store goes before the folder that holds its file.
    TempFolder temp;
    fs::path file;
    RegistryStore store;
};

using Names = std::vector<std::string>;

// Enumeration returns the first spelling a name was written with. "Software" and "Brastel" come
// from createKey, and "Quorvex" and "Port" from the first writeInteger. The second write, with
// other capitals, replaces 21 by 22 without renaming anything, and the last createKey of an
// existing key changes nothing.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheFirstSpelling) {
    ASSERT_TRUE(store.createKey("\\Software\\Brastel").ok());
    ASSERT_TRUE(store.writeInteger("SOFTWARE\\brastel\\Quorvex", "Port", 21).ok());
    ASSERT_TRUE(store.writeInteger("software\\BRASTEL\\QUORVEX", "PORT", 22).ok());
    ASSERT_TRUE(store.createKey("software\\BRASTEL\\quorvex").ok());

    EXPECT_EQ(store.subKeys(""), Names{"Software"});
    EXPECT_EQ(store.subKeys("software"), Names{"Brastel"});
    EXPECT_EQ(store.subKeys("SOFTWARE\\BRASTEL"), Names{"Quorvex"});
    EXPECT_EQ(store.valueNames("software\\brastel\\quorvex"), Names{"Port"});
    EXPECT_EQ(store.readInteger("Software\\Brastel\\Quorvex", "port"), 22);
    EXPECT_TRUE(store.valueExists("SOFTWARE\\BRASTEL\\QUORVEX", "pOrT"));

    // Folding covers ASCII letters only.
    ASSERT_TRUE(store.createKey("Accents\\\xc3\x89t\xc3\xa9").ok());
    // The two names differ only in bytes above 0x7F, so no folding applies and two separate keys
    // appear.
    ASSERT_TRUE(store.createKey("Accents\\\xc3\xa9t\xc3\xa9").ok());
    EXPECT_EQ(store.subKeys("accents")->size(), 2u);
}

TEST_F(RegistryTest, KeyPathSpellingsNameTheSameKey) {
    ASSERT_TRUE(store.writeText("A\\B", "v", "x").ok());
    // Leading, doubled and trailing backslashes are ignored and case is folded, so all four
    // spellings reach the same key, and value "v" is found as "V".
    for (const char* spelling : {"A\\B", "\\A\\B", "\\\\A\\\\\\B\\", "a\\b\\"}) {
        EXPECT_TRUE(store.keyExists(spelling)) << spelling;
        EXPECT_EQ(store.readText(spelling, "V"), "x") << spelling;
    }
    // An empty path and paths made only of backslashes all name the root, whose only sub-key is A.
    for (const char* root : {"", "\\", "\\\\"}) {
        EXPECT_TRUE(store.keyExists(root)) << root;
        EXPECT_EQ(store.subKeys(root), Names{"A"}) << root;
    }
    // Lookups create nothing: a child of A\B and a top-level B that were never written are absent.
    EXPECT_FALSE(store.keyExists("A\\B\\C"));
    EXPECT_FALSE(store.keyExists("B"));
}

TEST_F(RegistryTest, SlashBelongsToTheKeyName) {
    // Only the backslash separates levels. The slash stays inside the key name, so this writes one
    // key under Servers, and the part before the slash is no key at all.
    ASSERT_TRUE(store.writeText("Servers\\ftp.example.org/pub", "Host", "ftp.example.org").ok());
    EXPECT_EQ(store.subKeys("Servers"), Names{"ftp.example.org/pub"});
    EXPECT_FALSE(store.keyExists("Servers\\ftp.example.org"));
    EXPECT_EQ(store.readText("servers\\FTP.example.org/PUB", "host"), "ftp.example.org");
}

TEST_F(RegistryTest, EnumerationIsCaseInsensitiveAlphabetical) {
    // Each name becomes both a sub-key and a bool value of Order, so one expected order checks
    // both listings. Inserted as b, A, c, B2, they come back compared without case, and "b" sorts
    // before "B2" because it is its prefix.
    for (const char* name : {"b", "A", "c", "B2"}) {
        ASSERT_TRUE(store.createKey(std::string("Order\\") + name).ok());
        ASSERT_TRUE(store.writeBool("Order", name, true).ok());
    }
    const Names expected{"A", "b", "B2", "c"};
    EXPECT_EQ(store.subKeys("Order"), expected);
    EXPECT_EQ(store.valueNames("Order"), expected);
    // An existing key without children gives an empty list, while a missing key gives nullopt.
    // Neither sets lastError, so a missing key is not an error for listings.
    EXPECT_EQ(store.subKeys("Order\\A"), Names{});
    EXPECT_EQ(store.subKeys("Missing"), std::nullopt);
    EXPECT_EQ(store.valueNames("Missing"), std::nullopt);
    EXPECT_EQ(store.lastError(), "");
}

TEST_F(RegistryTest, SettingAValueCreatesTheMissingKeys) {
    // The empty name is the key's default value and is listed as an empty string. The write also
    // creates New and New\Deep on the way.
    ASSERT_TRUE(store.writeText("New\\Deep\\Key", "", "default").ok());
    EXPECT_TRUE(store.keyExists("New"));
    EXPECT_TRUE(store.keyExists("New\\Deep"));
    EXPECT_EQ(store.readText("new\\deep\\key", ""), "default");
    EXPECT_EQ(store.valueNames("New\\Deep\\Key"), Names{""});
}

TEST_F(RegistryTest, DeletingAKeyTakesItsSubtreeOnly) {
    // The deleted keys are the newest, so keys made again afterwards may get their row ids.
    ASSERT_TRUE(store.writeText("A", "top", "1").ok());
    ASSERT_TRUE(store.writeText("A\\Bx", "sibling", "4").ok());
    ASSERT_TRUE(store.writeText("A\\B", "middle", "2").ok());
    ASSERT_TRUE(store.writeText("A\\B\\C", "bottom", "3").ok());

    // Deleting A\B also removes A\B\C and the values of both. The sibling A\Bx, whose name merely
    // starts with B, is kept.
    ASSERT_TRUE(store.deleteKey("a\\b").ok());
    EXPECT_FALSE(store.keyExists("A\\B"));
    EXPECT_FALSE(store.keyExists("A\\B\\C"));
    EXPECT_EQ(store.subKeys("A"), Names{"Bx"});
    EXPECT_EQ(store.readText("A", "top"), "1");
    EXPECT_EQ(store.readText("A\\Bx", "sibling"), "4");
    {
        RawConnection raw(file);
        EXPECT_EQ(raw.count("registry_keys"), 3); // root, A, A\Bx: nothing left behind
        // Only the values top and sibling remain of the four.
        EXPECT_EQ(raw.count("registry_values"), 2);
    }

    // A key made again under the old names starts empty: no value or sub-key survived.
    ASSERT_TRUE(store.createKey("A\\B\\C").ok());
    EXPECT_EQ(store.valueNames("A\\B"), Names{});
    EXPECT_EQ(store.valueNames("A\\B\\C"), Names{});

    // A failing call both returns its message and stores it, so lastError equals result.error.
    const RegistryResult missing = store.deleteKey("A\\Nothing");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(store.lastError(), missing.error);

    // The root cannot be deleted in either spelling. The message must mention the root, and the
    // data under it stays.
    for (const char* root : {"", "\\"}) {
        const RegistryResult result = store.deleteKey(root);
        EXPECT_FALSE(result.ok()) << root;
        EXPECT_NE(result.error.find("root"), std::string::npos) << result.error;
    }
    EXPECT_EQ(store.readText("A", "top"), "1");
}

TEST_F(RegistryTest, DeepKeysUpToTheLimit) {
    // Builds \L0\L1 ... \L511, a chain 512 keys deep below the root. One more level must be
    // refused, so 512 is the deepest level accepted.
    std::string deepest;
    for (int level = 0; level < 512; ++level)
        deepest += "\\L" + std::to_string(level);
    ASSERT_TRUE(store.writeInteger(deepest, "depth", 512).ok()) << store.lastError();
    EXPECT_EQ(store.readInteger(deepest, "depth"), 512);
    EXPECT_FALSE(store.createKey(deepest + "\\L512").ok());

    // Deleting the top of the chain removes all 512 keys, which leaves the root without sub-keys.
    ASSERT_TRUE(store.deleteKey("L0").ok()) << store.lastError();
    EXPECT_EQ(store.subKeys(""), Names{});
}

TEST_F(RegistryTest, DeletingValues) {
    ASSERT_TRUE(store.writeText("K", "One", "1").ok());
    ASSERT_TRUE(store.writeText("K", "Two", "2").ok());
    // Value names fold case as key names do, so ONE deletes One. A second delete and a delete
    // under a missing key both fail, and key K itself survives.
    ASSERT_TRUE(store.deleteValue("k", "ONE").ok());
    EXPECT_EQ(store.valueNames("K"), Names{"Two"});
    EXPECT_FALSE(store.deleteValue("K", "One").ok());
    EXPECT_FALSE(store.deleteValue("Missing", "Two").ok());
    EXPECT_TRUE(store.keyExists("K"));
}

TEST_F(RegistryTest, TypedValuesSurviveReopening) {
    struct Case {
        const char* name;
        RegistryValue value;
    };
    // The cases cover every value type at its edges. "text with nul" is built with an explicit
    // length of 3, because a plain literal would stop at the NUL. Empty text and empty binary must
    // keep distinct types.
    const std::vector<Case> cases = {
        {"", std::string("the default value")},
        {"min", std::int64_t{INT64_MIN}},
        {"max", std::int64_t{INT64_MAX}},
        {"minus one", std::int64_t{-1}},
        {"utf-8", std::string("Gr\xc3\xbc\xc3\x9f"
                              "e, \xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93")},
        {"empty text", std::string()},
        {"text with nul", std::string("a\0b", 3)},
        {"binary", Bytes{0, 1, 0, 0xff, 0}},
        {"empty binary", Bytes{}},
        {"yes", true},
        {"no", false},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(store.setValue("Types", c.name, c.value).ok()) << c.name;
    // Closing the store and opening a second one makes every value come back from the file.
    store.close();

    RegistryStore reopened;
    openStore(reopened);
    for (const Case& c : cases) {
        // The key is read as "types" to check that folding also holds after reopening.
        const std::optional<RegistryValue> value = reopened.readValue("types", c.name);
        ASSERT_TRUE(value.has_value()) << c.name;
        EXPECT_EQ(typeOf(*value), typeOf(c.value)) << c.name;
        // Comparing the types first makes a mismatch readable. The == then compares contents, so
        // an empty text and an empty binary cannot pass for each other.
        EXPECT_TRUE(*value == c.value) << c.name;
    }
}

TEST_F(RegistryTest, TypedReadsAndMismatches) {
    ASSERT_TRUE(store.writeText("T", "text", "42").ok());
    ASSERT_TRUE(store.writeInteger("T", "five", 5).ok());
    ASSERT_TRUE(store.writeInteger("T", "zero", 0).ok());
    ASSERT_TRUE(store.writeBool("T", "flag", true).ok());
    ASSERT_TRUE(store.writeBinary("T", "blob", Bytes{1, 2}).ok());

    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::optional<std::int64_t> integer;
        std::optional<bool> flag;
        std::optional<Bytes> binary;
    };
    // Each row gives what every typed read must return. Text reads only as text, so "42" is no
    // integer. An integer reads as a bool: true for 5, false for 0. A stored bool reads as the
    // integer 1. Binary reads only as binary, and a missing name gives nullopt everywhere.
    const Case cases[] = {
        {"text", "42", std::nullopt, std::nullopt, std::nullopt},
        {"five", std::nullopt, 5, true, std::nullopt},
        {"zero", std::nullopt, 0, false, std::nullopt},
        {"flag", std::nullopt, 1, true, std::nullopt},
        {"blob", std::nullopt, std::nullopt, std::nullopt, Bytes{1, 2}},
        {"missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.readText("T", c.name), c.text) << c.name;
        EXPECT_EQ(store.readInteger("T", c.name), c.integer) << c.name;
        EXPECT_EQ(store.readBool("T", c.name), c.flag) << c.name;
        EXPECT_EQ(store.readBinary("T", c.name), c.binary) << c.name;
        // The overloads with a default return it exactly where the plain read returns nullopt.
        // Bools are tried with both true and false as defaults, so a stored value cannot be
        // mistaken for the default.
        EXPECT_EQ(store.readText("T", c.name, "fallback"), c.text.value_or("fallback")) << c.name;
        EXPECT_EQ(store.readInteger("T", c.name, -7), c.integer.value_or(-7)) << c.name;
        EXPECT_EQ(store.readBool("T", c.name, true), c.flag.value_or(true)) << c.name;
        EXPECT_EQ(store.readBool("T", c.name, false), c.flag.value_or(false)) << c.name;
        // Type mismatches and missing values leave lastError empty: neither counts as an error.
        EXPECT_EQ(store.lastError(), "") << c.name;
    }

    // Writing another type replaces the value and keeps its first spelling.
    ASSERT_TRUE(store.writeInteger("T", "TEXT", 43).ok());
    EXPECT_EQ(store.readInteger("T", "text"), 43);
    EXPECT_EQ(store.readText("T", "text"), std::nullopt);
    // The listing keeps the stored spelling "text" despite the write as "TEXT", and it sorts
    // without case.
    EXPECT_EQ(store.valueNames("T"), (Names{"blob", "five", "flag", "text", "zero"}));
}

TEST_F(RegistryTest, FileIsPrivate) {
    ASSERT_TRUE(store.writeText("K", "v", "secret").ok());
    // The folder must be 0700, and the database and its WAL file 0600. The WAL file is required to
    // exist while the store is still open, so its mode can be checked too.
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    const fs::path wal = file.string() + "-wal";
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_EQ(modeOf(wal), 0600u);
}

TEST_F(RegistryTest, MissingFileIsNotCreatedWhenNotAsked) {
    RegistryStore other;
    RegistryOptions options;
    options.createIfMissing = false;
    // The parent folder does not exist either, so the test also shows that no folder is created
    // when createIfMissing is false.
    const fs::path absent = temp.path() / "absent/registry.db";
    const RegistryResult result = other.open(absent, options);
    EXPECT_FALSE(result.ok());
    // The error must name the path it failed on.
    EXPECT_NE(result.error.find(absent.string()), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(absent.parent_path()));
    EXPECT_FALSE(other.isOpen());
}

TEST_F(RegistryTest, OperationsOnAClosedStoreFailCleanly) {
    // A store that was never opened must fail or return nothing on every call, and its reads and
    // keyExists also leave a message in lastError.
    RegistryStore closed;
    EXPECT_FALSE(closed.writeText("K", "v", "x").ok());
    EXPECT_FALSE(closed.keyExists(""));
    EXPECT_NE(closed.lastError(), "");
    EXPECT_EQ(closed.readText("K", "v"), std::nullopt);
    EXPECT_NE(closed.lastError(), "");
    EXPECT_EQ(closed.subKeys(""), std::nullopt);
    EXPECT_FALSE(closed.deleteKey("K").ok());
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    // The children also race to create the file.
    store.close();
    // Removing the whole folder, not just the file, makes each child also create the missing
    // folder while the other may be doing the same.
    fs::remove_all(file.parent_path());
    constexpr int kValuesPerChild = 500;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        // Each child opens its own store after the fork, so no SQLite handle crosses the fork.
        // _exit ends the child without running the copied test framework's exit handlers or static
        // destructors.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RegistryStore own;
            if (const RegistryResult opened = own.open(file); !opened.ok()) {
                std::fprintf(stderr, "child %d: %s\n", child, opened.error.c_str());
                ::_exit(2);
            }
            for (int i = 0; i < kValuesPerChild; ++i) {
                const std::string name = "child" + std::to_string(child) + "-" + std::to_string(i);
                // The exit codes tell the parent which step failed: 2 for the open, 3 for a write.
                if (!own.writeInteger("Shared", name, i).ok())
                    ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    openStore(store);
    const auto names = store.valueNames("Shared");
    ASSERT_TRUE(names.has_value());
    // All names differ, so 2 × 500 = 1000 names must be present, with no write of either child
    // lost or overwritten.
    EXPECT_EQ(names->size(), 2u * kValuesPerChild);
    EXPECT_EQ(store.readInteger("Shared", "child0-499"), 499);
    EXPECT_EQ(store.readInteger("Shared", "child1-0"), 0);
}

TEST_F(RegistryTest, LockedFileGivesAnErrorWithinTheTimeout) {
    ASSERT_TRUE(store.writeText("K", "v", "before").ok());
    store.close();

    struct Case {
        const char* name;
        const char* lockSql;
        bool openFails; // a connection in exclusive locking mode keeps out readers too
    };
    // The first case holds an uncommitted write transaction that also adds a key row. The second
    // puts its connection in exclusive locking mode, which keeps even readers out.
    const Case cases[] = {
        {"write transaction",
         "BEGIN EXCLUSIVE; INSERT INTO registry_keys (parent, name, folded) VALUES (1, 'x', 'x');", false},
        {"exclusive locking mode",
         "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM registry_keys;", true},
    };
    RegistryOptions options;
    // With a 300 ms busy timeout, a blocked call must wait about that long (250 ms allows for
    // clock slack) and give up well before 3 s.
    options.busyTimeout = 300ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RawConnection other(file);
            ASSERT_EQ(other.execute(c.lockSql), SQLITE_OK);

            RegistryStore locked;
            const auto start = std::chrono::steady_clock::now();
            const RegistryResult opened = locked.open(file, options);
            RegistryResult written;
            // When the open succeeds, reads still see the committed "before" and not the other
            // connection's uncommitted row, and only the write must fail. When the open fails, the
            // open's own error is the one checked for "locked".
            if (opened.ok()) {
                EXPECT_EQ(locked.readText("K", "v"), "before");
                written = locked.writeText("K", "v", "during");
            } else {
                written = opened;
                EXPECT_FALSE(locked.writeText("K", "v", "during").ok());
            }
            const auto elapsed = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(opened.ok(), !c.openFails) << opened.error;
            EXPECT_FALSE(written.ok());
            EXPECT_NE(written.error.find("locked"), std::string::npos) << written.error;
            EXPECT_GE(elapsed, 250ms);
            EXPECT_LT(elapsed, 3s);
            // ROLLBACK discards the inserted key x. Leaving the block then closes the raw
            // connection, which releases an exclusive-locking-mode lock, so the store opened after
            // the block finds the file free.
            other.execute("ROLLBACK");
        }
        RegistryStore after;
        openStore(after, options);
        EXPECT_EQ(after.readText("K", "v"), "before");
        EXPECT_FALSE(after.keyExists("x"));
        ASSERT_TRUE(after.writeText("K", "w", "after").ok()) << after.lastError();
    }
}

TEST_F(RegistryTest, DamagedOrForeignFilesAreRefusedAndLeftAlone) {
    // 300 keys with 1000-byte texts make the file larger than 100000 bytes, so cutting it in half
    // cuts through stored data.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(store.writeText("Bulk\\K" + std::to_string(i), "text", std::string(1000, 'x')).ok());
    store.close();
    const std::string good = readFile(file);
    ASSERT_GT(good.size(), 100000u);

    // A fixed seed makes the random file the same on every run.
    std::mt19937 random(12345);
    std::string garbage(good.size(), '\0');
    for (char& byte : garbage)
        byte = static_cast<char>(random());
    std::string newerVersion = good;
    newerVersion[63] = 2; // user_version, big-endian at offset 60

    struct Case {
        const char* name;
        std::string bytes;
        const char* expected;
    };
    // Each case must produce an error containing its own expected word and the file's path.
    const Case cases[] = {
        {"random bytes", garbage, "not a database"},
        {"truncated", good.substr(0, good.size() / 2), "damaged"},
        {"newer format", newerVersion, "newer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.bytes);
        RegistryStore damaged;
        const RegistryResult opened = damaged.open(file);
        EXPECT_FALSE(opened.ok());
        EXPECT_NE(opened.error.find(c.expected), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find(file.string()), std::string::npos) << opened.error;
        // A store that refused the file also refuses later writes and deletes. After close, the
        // bytes on disk must equal exactly what was written: a refused file is neither repaired
        // nor recreated.
        EXPECT_FALSE(damaged.writeText("K", "v", "x").ok());
        EXPECT_FALSE(damaged.deleteKey("Bulk").ok());
        damaged.close();
        EXPECT_TRUE(readFile(file) == c.bytes);
    }
}

TEST_F(RegistryTest, AnotherProgramsDatabaseIsRefusedAndLeftAlone) {
    const fs::path foreign = temp.path() / "foreign.db";
    {
        RawConnection other(foreign);
        ASSERT_EQ(other.execute("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('keep me');"),
                  SQLITE_OK);
    }
    const std::string before = readFile(foreign);

    RegistryStore wrong;
    const RegistryResult opened = wrong.open(foreign);
    EXPECT_FALSE(opened.ok());
    // A valid SQLite file without the registry's tables is refused; its bytes stay unchanged and
    // no -wal file appears beside it.
    EXPECT_NE(opened.error.find("not a registry"), std::string::npos) << opened.error;
    EXPECT_TRUE(readFile(foreign) == before);
    EXPECT_FALSE(fs::exists(foreign.string() + "-wal"));
}

TEST_F(RegistryTest, EmptyFileBecomesARegistry) {
    const fs::path empty = temp.path() / "empty.db";
    // A zero-byte file is an empty SQLite database, so the store sets up its tables in it instead
    // of refusing it as damaged.
    writeFile(empty, "");
    RegistryStore fresh;
    ASSERT_TRUE(fresh.open(empty).ok()) << fresh.lastError();
    ASSERT_TRUE(fresh.writeText("K", "v", "x").ok());
    EXPECT_EQ(fresh.readText("K", "v"), "x");
}

// The velmora-reg tool, run as a user would.
struct ToolRun {
    // Stays -1 unless the child exits normally. out and err hold whatever the child wrote to its
    // redirected streams.
    int status = -1;
    std::string out;
    std::string err;
};

class RegistryToolTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // The fixture's store is closed because these tests reach the registry only through the
        // tool and through stores opened for checking.
        store.close();
        // The tool is found relative to this test binary: two folders up from /proc/self/exe, then
        // platform/velmora-reg.
        tool = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "platform" / "velmora-reg";
        ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: build the velmora-reg target";
    }

    ToolRun run(std::vector<std::string> args, bool withFile = true) {
        // Unless withFile is false, every command first gets --file with the test's own file;
        // without it, the tool picks its default file.
        if (withFile)
            args.insert(args.begin(), {"--file", toolFile.string()});
        const fs::path outPath = temp.path() / "tool.out";
        const fs::path errPath = temp.path() / "tool.err";
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Output goes to files that are truncated on each run and read back only after the
            // child has exited, so no pipe can fill and block the child. Exit code 126 marks a
            // failed redirection, 127 a failed execv.
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(126);
            // execv needs char*, so pointers into mutable strings are collected. args is a
            // by-value copy, so it lives in the child until execv replaces the process.
            std::string toolName = tool.string();
            std::vector<char*> argv{toolName.data()};
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(toolName.c_str(), argv.data());
            ::_exit(127);
        }
        ToolRun result;
        int status = 0;
        // If fork failed or the child was killed by a signal, status stays -1, but the output
        // files are still read.
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        return result;
    }

    fs::path tool;
    // The tool's file lies in a tool folder that does not exist at first, which lets tests see
    // whether a command created it.
    fs::path toolFile = temp.path() / "tool/registry.db";
};

// Each set must succeed without writing to stderr. The values cover the int64 minimum, a two-line
// text, a bool under a key whose name contains a slash, a hex binary and a second sub-key.
TEST_F(RegistryToolTest, SetGetPrintAndDelete) {
    const std::vector<std::vector<std::string>> sets = {
        {"set", "\\Software\\Brastel\\Quorvex", "Port", "--int", "-9223372036854775808"},
        {"set", "software\\brastel\\quorvex", "", "--string", "line one\nline two"},
        {"set", "Software\\Brastel\\Quorvex\\Servers\\ftp/x", "Anonymous", "--bool", "1"},
        {"set", "Software\\Brastel\\Quorvex", "Key", "--hex", "00FF10"},
        {"set", "Software\\Brastel\\Quorvex\\UI", "Theme", "--string", "dark"},
    };
    for (const auto& args : sets) {
        const ToolRun result = run(args);
        EXPECT_EQ(result.status, 0) << args[2] << ": " << result.err;
        EXPECT_EQ(result.err, "");
    }

    struct Get {
        const char* key;
        const char* name;
        const char* out;
    };
    // get prints each value in a fixed form followed by a newline: integers in decimal, text as
    // stored, bools as true, and binary as lowercase hex, so the 00FF10 given is printed as
    // 00ff10.
    const Get gets[] = {
        {"Software\\Brastel\\Quorvex", "port", "-9223372036854775808\n"},
        {"Software\\Brastel\\Quorvex", "", "line one\nline two\n"},
        {"Software\\Brastel\\Quorvex\\Servers\\FTP/X", "anonymous", "true\n"},
        {"Software\\Brastel\\Quorvex", "KEY", "00ff10\n"},
    };
    for (const Get& get : gets) {
        const ToolRun result = run({"get", get.key, get.name});
        EXPECT_EQ(result.status, 0) << get.name << ": " << result.err;
        EXPECT_EQ(result.out, get.out) << get.name;
    }

    ToolRun printed = run({"print", "software\\brastel"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    // print echoes the key as given with a leading backslash, indents four spaces per level and
    // marks keys with a trailing backslash. It names the default value (default), writes each
    // value with its type, and escapes the newline inside text as \n.
    EXPECT_EQ(printed.out, "\\software\\brastel\n"
                           "    Quorvex\\\n"
                           "        (default) = text: line one\\nline two\n"
                           "        Key = binary: 00ff10\n"
                           "        Port = integer: -9223372036854775808\n"
                           "        Servers\\\n"
                           "            ftp/x\\\n"
                           "                Anonymous = boolean: true\n"
                           "        UI\\\n"
                           "            Theme = text: dark\n");

    ToolRun keys = run({"keys", "Software\\Brastel\\Quorvex"});
    EXPECT_EQ(keys.status, 0);
    // keys lists only sub-keys, not values.
    EXPECT_EQ(keys.out, "Servers\nUI\n");

    EXPECT_EQ(run({"delete-value", "Software\\Brastel\\Quorvex", "port"}).status, 0);
    ToolRun gone = run({"get", "Software\\Brastel\\Quorvex", "Port"});
    // A missing value is a runtime failure: status 1, nothing on stdout and a message on stderr.
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.out, "");
    EXPECT_NE(gone.err, "");

    // Deleting with other capitals removes Servers and its subtree. Printing it afterwards fails
    // with status 1, and deleting the root is refused.
    EXPECT_EQ(run({"delete-key", "software\\BRASTEL\\quorvex\\servers"}).status, 0);
    EXPECT_EQ(run({"keys", "Software\\Brastel\\Quorvex"}).out, "UI\n");
    EXPECT_EQ(run({"print", "Software\\Brastel\\Quorvex\\Servers"}).status, 1);
    EXPECT_EQ(run({"delete-key", "\\"}).status, 1);

    RegistryStore check;
    ASSERT_TRUE(check.open(toolFile).ok()) << check.lastError();
    EXPECT_EQ(check.readText("Software\\Brastel\\Quorvex\\UI", "Theme"), "dark");
    // A separate store reads what the tool wrote, and the hex text has become the three bytes 00,
    // FF and 10.
    EXPECT_EQ(check.readBinary("Software\\Brastel\\Quorvex", "Key"), (Bytes{0x00, 0xff, 0x10}));
}

TEST_F(RegistryToolTest, WrongArgumentsAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 marks bad usage: no command, an unknown command, too few arguments, or an integer
    // with trailing letters. It also covers an integer past the int64 range (20 digits against the
    // 19 of INT64_MAX), a bool of 2, hex with an odd digit count, an unknown type, and --file
    // without a path. Status 1 marks a runtime failure.
    const Case cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"get", "K"}, 2},
        {{"set", "K", "v", "--int", "12x"}, 2},
        {{"set", "K", "v", "--int", "99999999999999999999"}, 2},
        {{"set", "K", "v", "--bool", "2"}, 2},
        {{"set", "K", "v", "--hex", "abc"}, 2},
        {{"set", "K", "v", "--float", "1"}, 2},
        {{"--file"}, 2},
        {{"keys", "K"}, 1}, // no registry file yet: read commands do not create one
    };
    for (const Case& c : cases) {
        const ToolRun result = run(c.args);
        std::string shown;
        for (const std::string& arg : c.args)
            shown += arg + " ";
        EXPECT_EQ(result.status, c.status) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_NE(result.err, "") << shown;
    }
    // None of these commands, not even the failing read, created the registry file.
    EXPECT_FALSE(fs::exists(toolFile));

    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Help goes to stdout with status 0.
    EXPECT_NE(help.out.find("usage: velmora-reg"), std::string::npos);
}

TEST_F(RegistryToolTest, DefaultFileIsTheUsersRegistry) {
    // Without --file the tool uses its default path. The child inherits the fixture's XDG
    // variables through fork and execv, so that default is the same registryPath() this process
    // computes.
    const ToolRun set = run({"set", "K", "v", "--int", "7"}, false);
    ASSERT_EQ(set.status, 0) << set.err;
    RegistryStore check;
    ASSERT_TRUE(check.open(registryPath()).ok()) << check.lastError();
    EXPECT_EQ(check.readInteger("K", "v"), 7);
}

} // namespace
