/*
 * Tests a key-value store kept in an SQLite file, mostly against real files in a temporary folder.
 * A second, plain SQLite connection plays another program: it holds locks, changes rows behind the
 * store, or prepares files the store must replace. Results are often read through a newly opened
 * store, so that they come from the file and not from the cache of the store that wrote them. The
 * cases cover what survives a reopen, when a file is replaced or left alone, how transactions fail
 * and recover, and when the cache has to give way to the file.
 */
#include <sqlite3.h>

#include "backend/support/Errors.h"
#include "backend/support/SQLDB.h"
#include "kit/Fixtures.h"
#include "platform/Preferences.h"

namespace conduit {
namespace {

using kit::TemporaryFolder;

// A second program on the same file, to lock it the ways another process would.
class OtherConnection {
 public:
  // sqlite3_open makes a database where there is none, which the cases that prepare another
  // program's file rely on.
  explicit OtherConnection(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &_db); }
  // The statement goes first, since sqlite3_close refuses a connection that still has one;
  // finalizing null does nothing. Closing also rolls back an open transaction, so a test can
  // release its lock by letting the object go out of scope.
  ~OtherConnection() {
    sqlite3_finalize(_reading);
    sqlite3_close(_db);
  }
  // A failed ASSERT leaves this function but not the test that called it.
  void run(const char* sql) { ASSERT_EQ(sqlite3_exec(_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  // Stays in the middle of a read, so that nobody can commit a write.
  void holdReading() {
    run("BEGIN");
    sqlite3_prepare_v2(_db, "SELECT key FROM kvstore", -1, &_reading, nullptr);
    // Stepping to a row and no further keeps the shared lock. This needs at least one row in the
    // table, so the callers store a record first.
    ASSERT_EQ(sqlite3_step(_reading), SQLITE_ROW);
  }
  void stopReading() {
    // Finalize before COMMIT: a statement still in the middle of its read would hold on to the
    // shared lock.
    sqlite3_finalize(_reading);
    // Without this the destructor would finalize the same statement a second time.
    _reading = nullptr;
    run("COMMIT");
  }

 private:
  sqlite3* _db = nullptr;
  sqlite3_stmt* _reading = nullptr;
};

// SQLite may return extended codes, which carry the primary one in their low byte: 517,
// SQLITE_BUSY_SNAPSHOT, gives 517 & 0xff = 5, SQLITE_BUSY.
int primaryCode(const Error& error) { return error.code() & 0xff; }

class KYVSQLDBTest : public testing::Test {
 protected:
  // A store that holds one record, and is closed again.
  void storeRecord() {
    KYVSQLDB store(_path);
    Error error;
    ASSERT_TRUE(store.open(error)) << error.description();
    ASSERT_TRUE(store.setObject(_record, "Contacts:1", error));
  }

  // Opens a store of its own, so the answer comes from the file. A store that does not open gives
  // an absent value, which fails a comparison with the record.
  Value readRecord() {
    KYVSQLDB store(_path);
    Error error;
    if (!store.open(error)) return {};
    return store.objectForKey("Contacts:1", error);
  }

  // Must stay above _path, whose initializer uses it: members are initialized in the order of
  // their declaration.
  TemporaryFolder _folder;
  std::filesystem::path _path = _folder / "Contacts.db";
  Value _record = Dictionary{{"common", Dictionary{{"firstName", "Ann"}, {"phones", Array{"+33 6", "+33 1"}}}},
                             {"device", Dictionary{{"ringtone", Bytes{1, 2, 0, 3}}}}};
};

TEST_F(KYVSQLDBTest, KeepsEveryKindOfValueAcrossAReopen) {
  EXPECT_FALSE(KYVSQLDB::dataBaseExistsAtPath(_path));
  {
    // The block closes this store before the next one opens, so what follows is read from disk.
    KYVSQLDB store(_path);
    Error error;
    ASSERT_TRUE(store.open(error));
    EXPECT_TRUE(KYVSQLDB::dataBaseExistsAtPath(_path));
    ASSERT_TRUE(store.beginTransaction(error));
    EXPECT_TRUE(store.setObject(_record, "Contacts:1", error));
    EXPECT_TRUE(store.setObject("1", "version", error));
    EXPECT_TRUE(store.setData(Bytes{0, 255, 7}, "raw", error));
    EXPECT_TRUE(store.setData(Bytes{}, "empty", error));
    EXPECT_TRUE(store.setDictionary(Dictionary{{"Name", "Ann"}, {"Age", 42}}, "plist", error));
    ASSERT_TRUE(store.endTransaction(error));
    EXPECT_FALSE(error) << error.description();
  }
  KYVSQLDB store(_path);
  Error error;
  ASSERT_TRUE(store.open(error));
  EXPECT_EQ(store.objectForKey("Contacts:1", error), _record);
  EXPECT_EQ(store.objectForKey("version", error), Value("1"));
  EXPECT_TRUE(store.objectForKey("absent", error).isAbsent());
  EXPECT_EQ(store.dataForKey("raw", error), (Bytes{0, 255, 7}));
  // Stored but empty data is told apart from a missing key: one gives empty bytes, the other no
  // value.
  EXPECT_EQ(store.dataForKey("empty", error), Bytes{});
  EXPECT_EQ(store.dataForKey("absent", error), std::nullopt);
  EXPECT_EQ(store.dictionaryForKey("plist", error), Value(Dictionary{{"Name", "Ann"}, {"Age", 42}}));
  EXPECT_FALSE(error) << error.description();

  EXPECT_THAT(store.allKeys(error).value(),
              testing::UnorderedElementsAre("Contacts:1", "version", "raw", "empty", "plist"));
  const NameMap<Value> objects = store.allObjects(error).value();
  // Of the five keys, "Contacts:1" and "version" were written with setObject. The others are left
  // out without an error.
  EXPECT_EQ(objects.size(), 2u) << "raw bytes and property lists are no archives";
  EXPECT_EQ(objects.at("Contacts:1"), _record);
  EXPECT_EQ(store.allDictionaries(error).value().at("plist"), Value(Dictionary{{"Name", "Ann"}, {"Age", 42}}));

  EXPECT_TRUE(store.removeObjectForKey("version", error));
  EXPECT_TRUE(store.objectForKey("version", error).isAbsent());
  EXPECT_TRUE(store.removeAllObjects(error));
  // An empty list, not an absent one: the read itself succeeded.
  EXPECT_EQ(store.allKeys(error), Names{});
  EXPECT_FALSE(error) << error.description();
}

TEST_F(KYVSQLDBTest, ReplacesAFileThatCannotBeAStore) {
  // Each case puts a different unusable file at the same path. Opening must succeed all the same
  // and give an empty store that accepts writes.
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"text", [](const auto& path) { kit::writeText(path, "BEGIN:VCARD\nthis is no database at all\n"); }},
      {"an empty file", [](const auto& path) { kit::writeText(path, ""); }},
      {"another program's database",
       [](const auto& path) { OtherConnection(path).run("CREATE TABLE notes (title TEXT)"); }},
      {"a table of another shape",
       [](const auto& path) { OtherConnection(path).run("CREATE TABLE kvstore (name TEXT)"); }},
      {"a damaged header",
       [](const auto& path) {
         // The temporary connection closes at the end of this statement, so the file is complete
         // when its bytes are read below.
         OtherConnection(path).run("CREATE TABLE kvstore (key TEXT UNIQUE PRIMARY KEY, value BLOB)");
         std::string bytes = kit::readText(path);
         // The new text is 16 bytes long, just like the one it covers, so the rest of the file
         // keeps its place and only the SQLite signature is wrong.
         bytes.replace(0, 16, "not SQLite now!!");
         kit::writeText(path, bytes);
       }},
      {"a damaged page",
       [](const auto& path) {
         {
           KYVSQLDB store(path);
           Error error;
           ASSERT_TRUE(store.open(error));
           // 300 values of 200 characters make at least 60,000 bytes, well over the 16,384 that
           // the check below asks for.
           for (int record = 0; record < 300; ++record)
             ASSERT_TRUE(store.setObject(std::string(200, 'a'), "Contacts:" + std::to_string(record), error));
         }
         std::string bytes = kit::readText(path);
         ASSERT_GT(bytes.size(), 4u * 4096);
         // Overwrites bytes 8192 to 12287. The header at the start stays intact, so the damage has
         // to be found further inside.
         bytes.replace(2 * 4096, 4096, std::string(4096, 'x'));
         kit::writeText(path, bytes);
       }},
  };
  for (const auto& [what, make] : cases) {
    // Starts from nothing, so that no case inherits the store the previous one left behind.
    std::filesystem::remove(_path);
    make(_path);
    KYVSQLDB store(_path);
    Error error;
    EXPECT_TRUE(store.open(error)) << what << ": " << error.description();
    EXPECT_EQ(store.allKeys(error), Names{}) << what;
    EXPECT_TRUE(store.setObject(1, "key", error)) << what;
  }
}

TEST_F(KYVSQLDBTest, LeavesAFileThatIsInUse) {
  storeRecord();
  {
    OtherConnection other(_path);
    // An exclusive lock keeps the store from reading the file. Being busy must not be taken for
    // being damaged, or the other program's data would be replaced.
    other.run("BEGIN EXCLUSIVE");
    KYVSQLDB store(_path);
    Error error;
    EXPECT_FALSE(store.open(error));
    EXPECT_EQ(error.domain(), KYVSQLDBErrorDomain);
    EXPECT_EQ(primaryCode(error), SQLITE_BUSY) << error.description();
    EXPECT_THAT(technicalDescription(error).value_or(""), testing::HasSubstr(_path.string()));
    EXPECT_FALSE(store.isOpen());
  }
  // Read after the block, where the other connection has closed and given up its lock.
  EXPECT_EQ(readRecord(), _record) << "the file must still hold what it held";
}

TEST_F(KYVSQLDBTest, FailsWithoutItsFolder) {
  KYVSQLDB store(_folder / "missing" / "Contacts.db");
  Error error;
  EXPECT_FALSE(store.open(error));
  EXPECT_EQ(primaryCode(error), SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(_folder / "missing"));
  // A fresh Error, so that the failed open above cannot satisfy the check that the write set one.
  Error closed;
  EXPECT_FALSE(store.setObject(1, "key", closed)) << "a closed store refuses";
  EXPECT_TRUE(closed);
}

// Changes the record, and a second record, in a transaction that cannot commit while another program reads.
void changeAndFailToCommit(KYVSQLDB& store, OtherConnection& other) {
  Error error;
  ASSERT_TRUE(store.open(error));
  // A reader lets others prepare writes but not commit them. Both setObject calls therefore
  // succeed and the failure first shows in endTransaction.
  other.holdReading();
  ASSERT_TRUE(store.beginTransaction(error));
  ASSERT_TRUE(store.setObject("changed", "Contacts:1", error));
  ASSERT_TRUE(store.setObject("new", "Contacts:2", error));
  EXPECT_FALSE(store.endTransaction(error));
  EXPECT_EQ(error.domain(), KYVSQLDBErrorDomain);
  EXPECT_EQ(primaryCode(error), SQLITE_BUSY) << error.description();
  // The store's transaction is still open at this point, with both writes pending. The caller
  // decides whether to roll it back or to commit it again.
  other.stopReading();
}

TEST_F(KYVSQLDBTest, RollsBackAFailedCommit) {
  storeRecord();
  KYVSQLDB store(_path);
  OtherConnection other(_path);
  changeAndFailToCommit(store, other);

  Error error;
  EXPECT_TRUE(store.rollbackTransaction(error));
  EXPECT_EQ(store.objectForKey("Contacts:1", error), _record) << "the cache must forget what was rolled back";
  EXPECT_TRUE(store.objectForKey("Contacts:2", error).isAbsent());
  EXPECT_FALSE(error) << error.description();
  // Closing first makes readRecord see what the file holds once this store has finished with it.
  store.close();
  EXPECT_EQ(readRecord(), _record);
}

TEST_F(KYVSQLDBTest, CommitsOnceTheFileIsFree) {
  storeRecord();
  KYVSQLDB store(_path);
  OtherConnection other(_path);
  changeAndFailToCommit(store, other);

  Error error;
  // A second endTransaction is enough once the reader has gone; the two writes need not be
  // repeated.
  EXPECT_TRUE(store.endTransaction(error)) << error.description();
  store.close();
  EXPECT_EQ(readRecord(), Value("changed"));
}

TEST_F(KYVSQLDBTest, CacheHoldsOnlyWhatTheFileHolds) {
  storeRecord();
  KYVSQLDB store(_path);
  Error error;
  ASSERT_TRUE(store.open(error));
  ASSERT_EQ(store.objectForKey("Contacts:1", error), _record);  // Now cached.

  {
    OtherConnection other(_path);
    // Takes the write lock at once, so the store's write fails as busy instead of waiting for a
    // commit to fail.
    other.run("BEGIN IMMEDIATE");
    Error busy;
    EXPECT_FALSE(store.setObject("lost", "Contacts:1", busy));
    EXPECT_EQ(primaryCode(busy), SQLITE_BUSY);
  }
  EXPECT_EQ(store.objectForKey("Contacts:1", error), _record) << "a failed write must not reach the cache";

  Error unwritable;
  // A property list has no form for a time zone, so the value cannot be written. The old record
  // must survive this too.
  EXPECT_FALSE(store.setDictionary(Dictionary{{"zone", TimeZone::gmt()}}, "Contacts:1", unwritable));
  EXPECT_TRUE(unwritable);
  EXPECT_EQ(store.objectForKey("Contacts:1", error), _record) << "nor may it overwrite the old value";

  ASSERT_TRUE(store.setData(asBytes("no archive"), "Contacts:1", error));
  // The record was cached by the read above. If setData left that copy alone, objectForKey would
  // still return it, though the file now holds bytes that do not decode.
  EXPECT_TRUE(store.objectForKey("Contacts:1", error).isAbsent()) << "bytes written over an object replace it";
  EXPECT_EQ(store.dataForKey("Contacts:1", error), toBytes("no archive"));
  EXPECT_FALSE(error) << error.description();
}

// A write replaces the copy of what was read, and keeps none of a value only written: a first sync writes an entry
// for every record it sends, and the cache would hold them all until the file closes. Changed behind the store, the
// value only written is read from the file.
TEST_F(KYVSQLDBTest, AWriteReplacesWhatWasReadAndKeepsNoCopyOfItsOwn) {
  storeRecord();
  KYVSQLDB store(_path);
  Error error;
  ASSERT_TRUE(store.open(error));
  // Reading first puts the record in the cache, so the write after it has a copy to replace.
  ASSERT_EQ(store.objectForKey("Contacts:1", error), _record);
  ASSERT_TRUE(store.setObject("replaced", "Contacts:1", error));
  EXPECT_EQ(store.objectForKey("Contacts:1", error), Value("replaced"));

  ASSERT_TRUE(store.setObject(_record, "Contacts:2", error));
  // Deletes the row without the store's knowledge. A copy kept by setObject would still be found
  // below; an absent value proves there is none.
  OtherConnection(_path).run("DELETE FROM kvstore WHERE key = 'Contacts:2'");
  EXPECT_TRUE(store.objectForKey("Contacts:2", error).isAbsent());
  EXPECT_FALSE(error) << error.description();
}

// A value handed over by the cache is gone from the cache only: the next read finds the file's, never what is left
// of the one handed over.
TEST_F(KYVSQLDBTest, AValueTakenIsReadAgainFromTheFile) {
  KYVSQLDB store(_path);
  Error error;
  ASSERT_TRUE(store.open(error));
  ASSERT_TRUE(store.setObject(_record, "Contacts:1", error));
  // The write kept no copy, so this first take already decodes the file. The plain read after it
  // fills the cache for the next take.
  EXPECT_EQ(store.takeObjectForKey("Contacts:1", error), _record);
  EXPECT_EQ(store.objectForKey("Contacts:1", error), _record);
  EXPECT_EQ(store.takeObjectForKey("Contacts:1", error), _record) << "taken from the cache filled by the read";
  EXPECT_EQ(store.takeObjectForKey("Contacts:1", error), _record) << "decoded from the file";
  EXPECT_TRUE(store.takeObjectForKey("Contacts:2", error).isAbsent());
  EXPECT_FALSE(error) << error.description();
}

// Values of a megabyte and more take another way into the file; they must come back whole, replace what was there
// and, when a write fails or is rolled back, leave the old value rather than a row of zeros.
TEST_F(KYVSQLDBTest, KeepsLargeValuesWhole) {
  const auto large = [](std::uint8_t seed) {
    // 1,048,576 + 7 = 1,048,583 bytes: just over a megabyte, and no round size, so a short last
    // piece would show.
    Bytes bytes((std::size_t{1} << 20) + 7);
    // Neighbouring bytes differ by 31 and the pattern repeats after 256 bytes. Two seeds give
    // different bytes at all positions, so a mixture of old and new data cannot pass for either.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return bytes;
  };
  const Value archived = Dictionary{{"blob", large(3)}, {"name", "Ann"}};
  {
    KYVSQLDB store(_path);
    Error error;
    ASSERT_TRUE(store.open(error));
    ASSERT_TRUE(store.setData(large(1), "raw", error)) << error.description();
    ASSERT_TRUE(store.setData(Bytes{9}, "small", error));
    ASSERT_TRUE(store.beginTransaction(error));
    ASSERT_TRUE(store.setObject(archived, "Contacts:1", error)) << error.description();
    ASSERT_TRUE(store.setData(large(2), "small", error)) << "a large value replaces a small one";
    ASSERT_TRUE(store.endTransaction(error));

    // Replaces "raw" and takes it back. The read at the end must find seed 1, not 4.
    ASSERT_TRUE(store.beginTransaction(error));
    ASSERT_TRUE(store.setData(large(4), "raw", error));
    ASSERT_TRUE(store.rollbackTransaction(error));

    OtherConnection other(_path);
    other.run("BEGIN IMMEDIATE");
    Error busy;
    // A large write that meets a lock must fail before it touches the row, so seed 5 may not show
    // up either.
    EXPECT_FALSE(store.setData(large(5), "raw", busy));
    EXPECT_EQ(primaryCode(busy), SQLITE_BUSY) << busy.description();
    other.run("ROLLBACK");
    EXPECT_FALSE(error) << error.description();
  }
  KYVSQLDB store(_path);
  store.setGlobalCacheEnabled(false);
  Error error;
  ASSERT_TRUE(store.open(error));
  EXPECT_EQ(store.dataForKey("raw", error), large(1));
  EXPECT_EQ(store.dataForKey("small", error), large(2));
  EXPECT_EQ(store.objectForKey("Contacts:1", error), archived);
  EXPECT_EQ(store.allKeys(error).value().size(), 3u);
  EXPECT_FALSE(error) << error.description();
}

TEST_F(KYVSQLDBTest, LeavesOutValuesThatDoNotDecode) {
  KYVSQLDB store(_path);
  Error error;
  ASSERT_TRUE(store.open(error));
  ASSERT_TRUE(store.setObject(_record, "good", error));
  // The keys come from the lengths: bad4, bad1, bad3 and bad9. Another sample needs a length of
  // its own, or it would overwrite one of these.
  for (const std::string_view garbage :
       {"\xff\xff\xff\xff", "\x9f", "\xbf\x61\x61", "\x5b\xff\xff\xff\xff\xff\xff\xff\xff"})
    ASSERT_TRUE(store.setData(asBytes(garbage), std::string("bad") + std::to_string(garbage.size()), error));

  EXPECT_TRUE(store.objectForKey("bad4", error).isAbsent());
  EXPECT_TRUE(store.dictionaryForKey("bad4", error).isAbsent());
  const std::optional<NameMap<Value>> objects = store.allObjects(error);
  ASSERT_TRUE(objects);
  // The undecodable rows are skipped and "good" remains; one bad row does not make the whole read
  // fail.
  EXPECT_EQ(objects->size(), 1u);
  EXPECT_FALSE(error) << error.description();
}

TEST_F(KYVSQLDBTest, ShowsAFailedRead) {
  storeRecord();
  KYVSQLDB store(_path);
  Error error;
  ASSERT_TRUE(store.open(error));
  OtherConnection other(_path);
  other.run("BEGIN EXCLUSIVE");
  other.run("DELETE FROM kvstore");  // Takes the lock for real.

  Error keys;
  // No list at all, where an empty store would give an empty one. Callers can tell a failure from
  // having no keys.
  EXPECT_EQ(store.allKeys(keys), std::nullopt);
  EXPECT_EQ(primaryCode(keys), SQLITE_BUSY);
  Error object;
  EXPECT_TRUE(store.objectForKey("Contacts:1", object).isAbsent());
  EXPECT_TRUE(object) << "a read that fails is no missing row";
}

TEST_F(KYVSQLDBTest, WithoutTheCacheEveryReadDecodes) {
  // The preference is needed only while the store is constructed: it is cleared before open, and
  // the store still works without a cache.
  overridePreference("disableSQLDBCache", "YES");
  KYVSQLDB store(_path);
  overridePreference("disableSQLDBCache", std::nullopt);
  Error error;
  ASSERT_TRUE(store.open(error));
  ASSERT_TRUE(store.setObject(_record, "Contacts:1", error));
  KYVSQLDB other(_path);
  ASSERT_TRUE(other.open(error));
  ASSERT_TRUE(other.setObject("changed elsewhere", "Contacts:1", error));
  // Both stores are open on one file, and the first sees the second's write because it decodes the
  // row again.
  EXPECT_EQ(store.objectForKey("Contacts:1", error), Value("changed elsewhere"));
}

}  // namespace
}  // namespace conduit
