/*
 * Checks the small services the platform layer offers: errors, exceptions, translated text,
 * preferences, the log, UUIDs, URLs and file writing. Several of them keep state for the whole
 * process, such as string tables, preference overrides, the log sink and the UUID seed, so tests
 * that override such state put it back for those that follow. The file tests work in temporary
 * folders and count the directory entries afterwards, which reveals a temporary file left behind.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "kit/Fixtures.h"
#include "platform/Error.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Preferences.h"
#include "platform/SystemLog.h"
#include "platform/URL.h"
#include "platform/UUID.h"

namespace conduit {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(ErrorTest, CarriesItsPartsAndDescribesThem) {
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error().code(), 0);
  EXPECT_EQ(Error().domain(), "");

  // Made without user info, so its localized description has to be built from the domain and the
  // code.
  const Error cause("CauseDomain", 7);
  const Error error("SomeDomain", 42, Dictionary{{LocalizedDescriptionKey, "Phone Memory full"}}, cause);
  EXPECT_TRUE(error);
  EXPECT_EQ(error.originalError(), cause);
  EXPECT_EQ(error.localizedDescription(), "Phone Memory full");
  EXPECT_EQ(cause.localizedDescription(), "The operation could not be completed. (CauseDomain error 7.)");
  EXPECT_EQ(
      error.description(),
      "Error Domain=SomeDomain Code=42 \"Phone Memory full\" UserInfo={\n"
      "    LocalizedDescription = \"Phone Memory full\";\n"
      "}\n"
      "Caused by: Error Domain=CauseDomain Code=7 \"The operation could not be completed. (CauseDomain error 7.)\"");
  EXPECT_EQ(error, error);
  // Equal parts do not make equal errors. The same error compares equal, also when it comes back
  // through originalError, but one made separately from the same parts does not.
  EXPECT_NE(error, Error("SomeDomain", 42, Dictionary{{LocalizedDescriptionKey, "Phone Memory full"}}, cause));
}

TEST(ExceptionTest, FormatsItsReasonFromArguments) {
  try {
    raiseInvalidArgument("MaxNumber should be strictly positive.  Currently, it is %d", -1);
    // Reached only if nothing was thrown. FAIL records the failure and returns, so the handler
    // below cannot swallow it.
    FAIL();
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), InvalidArgumentException);
    EXPECT_STREQ(exception.what(), "MaxNumber should be strictly positive.  Currently, it is -1");
  }
}

TEST(LocalizationTest, TranslatesByEnglishKeyAndFallsBackToIt) {
  installStringTable("Tests.Errors", Dictionary{{"Internal error.", "Erreur interne."}});
  EXPECT_EQ(localizedString("Internal error.", "Tests.Errors"), "Erreur interne.");
  // Without a table name, Tests.Errors is not searched, although it holds this key.
  EXPECT_EQ(localizedString("Internal error."), "Internal error.");
  EXPECT_EQ(localizedString("Unknown text", "Tests.Errors"), "Unknown text");
  EXPECT_EQ(localizedString("Anything", "Tests.Missing"), "Anything");

  // Tables are read while others are installed.
  std::vector<std::thread> threads;
  threads.reserve(4);
  // Each thread installs a table of its own but reads the one they share, so a lookup keeps
  // meeting an installation in progress.
  for (int index = 0; index < 4; ++index) {
    threads.emplace_back([index] {
      for (int round = 0; round < 200; ++round) {
        installStringTable("Tests.Busy" + std::to_string(index), Dictionary{{"yes", "oui"}});
        EXPECT_EQ(localizedString("Internal error.", "Tests.Errors"), "Erreur interne.");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(localizedString("yes", "Tests.Busy3"), "oui");
}

TEST(PreferencesTest, ReadsTheEnvironmentByDomainAndTakesOverrides) {
  ::setenv("org_example_host_TestsLevel", "debug", 1);
  ::setenv("TestsLevel", "2", 1);
  ::setenv("TestsFlag", "YES", 1);
  // The variable's name is the domain with its dots turned into underscores, one more underscore
  // and the key: org.example.host and TestsLevel give org_example_host_TestsLevel.
  EXPECT_EQ(preference("TestsLevel", "org.example.host"), "debug");
  EXPECT_EQ(preference("TestsLevel"), "2");
  // A lookup in a domain does not fall back to the plain variable, which is set to 2 at this
  // point.
  EXPECT_EQ(preference("TestsLevel", "org.example.other"), std::nullopt);
  EXPECT_TRUE(boolPreference("TestsFlag"));
  EXPECT_FALSE(boolPreference("TestsNeverSet"));

  // Overrides hide the environment, and those with and without a domain are kept apart. Passing
  // nullopt takes an override away, after which the variable's 2 shows again.
  overridePreference("TestsLevel", "0");
  overridePreference("TestsLevel", "verbose", "org.example.host");
  EXPECT_EQ(preference("TestsLevel"), "0");
  EXPECT_EQ(preference("TestsLevel", "org.example.host"), "verbose");
  overridePreference("TestsLevel", std::nullopt);
  overridePreference("TestsLevel", std::nullopt, "org.example.host");
  EXPECT_EQ(preference("TestsLevel"), "2");

  // Holds only while the test binary is called platform_tests.
  EXPECT_EQ(programName(), "platform_tests");
  setHostIdentifier("org.example.host");
  EXPECT_EQ(hostIdentifier(), "org.example.host");
  setHostIdentifier(std::nullopt);
  EXPECT_EQ(hostIdentifier(), std::nullopt);
}

TEST(SystemLogTest, ASinkTakesTheLogsPlaceWithTheFacility) {
  std::vector<std::string> lines;
  // The sink appends without a lock of its own although three threads log, so the calls to it must
  // come one at a time.
  setLogSink([&](std::string_view facility, std::string_view message) {
    lines.push_back(std::string(facility) + ": " + std::string(message));
  });
  std::vector<std::thread> threads;
  threads.reserve(3);
  for (int index = 0; index < 3; ++index) threads.emplace_back([] { sendToSystemLog("QVLog", "from a thread"); });
  // Joining first fixes the order: the platform's line can only come last.
  for (auto& thread : threads) thread.join();
  platformLog("PARSER_CHARSET_UTF7 %@", "not supported");
  // The sink refers to the local lines and has to be gone before that vector is destroyed.
  setLogSink({});
  EXPECT_THAT(lines, ElementsAre("QVLog: from a thread", "QVLog: from a thread", "QVLog: from a thread",
                                 "platform: PARSER_CHARSET_UTF7 not supported"));
}

TEST(UUIDTest, IsFreshAndUpperCase) {
  const std::string first = newUUID();
  // The fixed 4 is the version of a random UUID, and the digit from 8 to B carries the variant
  // bits.
  EXPECT_THAT(first, testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  EXPECT_NE(first, newUUID());
}

// More than one millisecond can count, from more than one thread: each sorts after all that were made before it.
TEST(UUIDTest, OrderedOnesSortAsTheyWereMade) {
  constexpr int PerThread = 6000;
  // One list for each thread, so the threads need no lock. The lists are captured by reference, so
  // this vector must not grow while they run.
  std::vector<std::vector<std::string>> made(3);
  std::vector<std::thread> threads;
  threads.reserve(made.size());
  for (auto& list : made)
    threads.emplace_back([&list] {
      list.reserve(PerThread);
      for (int index = 0; index < PerThread; ++index) list.push_back(newOrderedUUID());
    });
  for (auto& thread : threads) thread.join();
  std::vector<std::string> all;
  for (const auto& list : made) {
    // Within a thread the order of making is known, so it can be checked directly. Duplicates
    // would pass here and are looked for once everything is sorted together.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(all.end(), list.begin(), list.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "no two alike";
  EXPECT_THAT(all.front(),
              testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-7[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  // A test that names records from a seed replays them, ordered or not.
  overrideUUIDs(3);
  // The same seed is set again before the next draw. Under a seed both functions draw the same
  // first UUID, even though they differ in form without one.
  const std::string seeded = newOrderedUUID();
  overrideUUIDs(3);
  EXPECT_EQ(newUUID(), seeded);
  overrideUUIDs(std::nullopt);
}

TEST(UUIDTest, ReplaysFromASeed) {
  // Draws two UUIDs under the seed and lifts the override again, so that each series starts anew.
  // The elements of a braced list are evaluated from left to right, which keeps the draws in
  // order.
  const auto series = [](unsigned seed) {
    overrideUUIDs(seed);
    std::vector<std::string> drawn = {newUUID(), newUUID()};
    overrideUUIDs(std::nullopt);
    return drawn;
  };
  const std::vector<std::string> first = series(7);
  EXPECT_EQ(series(7), first);
  EXPECT_NE(series(8), first);
  EXPECT_NE(first[0], first[1]);
  EXPECT_THAT(first[0], testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  EXPECT_NE(newUUID(), newUUID());
}

// An empty parts means that the text must not split at all.
struct URLCase {
  std::string text;
  std::optional<URL::Parts> parts;
};

TEST(URLTest, SplitsOnlyWhatTheGrammarAccepts) {
  // Port, query and fragment are in none of the parts compared here: the first case has 8080, q=1
  // and top, but its host and path come without them. Percent escapes stay encoded, an IPv6 host
  // keeps its brackets, and text without a scheme is all path.
  const URLCase cases[] = {
      {"http://ada@www.example.org:8080/a/b%20c?q=1#top", URL::Parts{"http", "ada", "www.example.org", "/a/b%20c"}},
      {"https://example.org", URL::Parts{"https", "", "example.org", ""}},
      {"http://[::1]/x", URL::Parts{"http", "", "[::1]", "/x"}},
      {"file:///tmp/a", URL::Parts{"file", "", "", "/tmp/a"}},
      {"mailto:ada@example.org", URL::Parts{"mailto", "", "", "ada@example.org"}},
      {"www.example.org/page", URL::Parts{"", "", "", "www.example.org/page"}},
      {"www.example.org/a b", std::nullopt},
      {"http://exa mple.org", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const URL url(text);
    EXPECT_EQ(url.absoluteString(), text);  // Kept as written, even where it is no URI.
    const auto parts = url.parts();
    // Has to be an ASSERT, because the lines below dereference both sides once parts is known to
    // be set.
    ASSERT_EQ(parts.has_value(), expected.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, expected->scheme);
    EXPECT_EQ(parts->user, expected->user);
    EXPECT_EQ(parts->host, expected->host);
    EXPECT_EQ(parts->path, expected->path);
  }
}

TEST(FilesTest, WritesAtomicallyForItsOwnerAlone) {
  const kit::TemporaryFolder folder;
  const auto path = folder / "store.plist";
  struct Step {
    std::string content;
  };
  // The same path is written three times, from long to short to empty. Bytes left over from a
  // longer version would show in the comparison.
  for (const Step& step : {Step{"first version, the longer one"}, Step{"second"}, Step{""}}) {
    Error error;
    writeFileAtomically(path, asBytes(step.content), error);
    ASSERT_FALSE(error) << error.description();
    EXPECT_EQ(kit::readText(path), step.content);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits; 0600 lets the owner read and write and gives nobody else
    // access.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Nothing of the temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  }
}

TEST(FilesTest, FailuresSayWhatAndWhereAndLeaveNothing) {
  const kit::TemporaryFolder folder;
  Error error;
  // An empty result alone does not mean failure, since a file may be empty. Only the error tells
  // the two apart.
  EXPECT_TRUE(readFile(folder / "missing", error).empty());
  EXPECT_EQ(error.domain(), FileErrorDomain);
  EXPECT_EQ(error.code(), ENOENT);
  EXPECT_EQ(error.localizedDescription(),
            "cannot open " + (folder / "missing").string() + ": No such file or directory");

  Error writeError;
  // The missing parent folder is not created on the way; the write fails with the system's error
  // code.
  writeFileAtomically(folder / "no folder" / "file", asBytes("x"), writeError);
  EXPECT_EQ(writeError.code(), ENOENT);
  EXPECT_THAT(writeError.localizedDescription(),
              HasSubstr("cannot create " + (folder / "no folder" / "file").string()));

  // A folder in the way: the rename fails, and neither it nor a temporary file is touched or left.
  std::filesystem::create_directory(folder / "taken");
  Error renameError;
  writeFileAtomically(folder / "taken", asBytes("x"), renameError);
  EXPECT_EQ(renameError.code(), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// Written a piece at a time, the file is the pieces joined; a maker that fails after some pieces leaves the old
// version and no temporary, and its error is the write's.
TEST(FilesTest, WritesPiecesWholeOrNotAtAll) {
  const kit::TemporaryFolder folder;
  const auto path = folder / "log.plist";
  // Writes through a maker that hands out one piece at each call and ends with an empty view. When
  // asked reaches failAt it also sets the error, which is all that tells a failure from the normal
  // end.
  const auto writePieces = [&](std::vector<std::string> pieces, std::size_t failAt) {
    std::size_t asked = 0;
    Error error;
    writeFileAtomically(
        path,
        [&](Error& failure) -> ByteView {
          if (asked == failAt) {
            failure = Error(FileErrorDomain, EINVAL, {});
            return {};
          }
          return asked < pieces.size() ? asBytes(pieces[asked++]) : ByteView{};
        },
        error);
    return error;
  };
  const std::string large(200 * 1024, 'x');
  // The largest size_t is a count that asked cannot reach here, so the maker does not fail.
  ASSERT_FALSE(writePieces({"head ", large, " tail"}, std::size_t(-1)));
  EXPECT_EQ(kit::readText(path), "head " + large + " tail");
  // Pieces 0 and 1 are handed over and the third call fails, so there is already content written
  // that has to be discarded.
  const Error failed = writePieces({"other ", large}, 2);
  EXPECT_EQ(failed.code(), EINVAL);
  EXPECT_EQ(kit::readText(path), "head " + large + " tail");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  ASSERT_FALSE(writePieces({}, std::size_t(-1)));
  EXPECT_EQ(kit::readText(path), "") << "no piece at all is an empty file";
}

// A batch replaces and creates what it can; a file that fails has its own error and leaves nothing behind.
TEST(FilesTest, BatchWritesEachFileWholeAndReportsEachFailure) {
  const kit::TemporaryFolder folder;
  kit::writeText(folder / "kept", "old");
  std::filesystem::create_directory(folder / "taken");
  // The two files that must fail stand between two that must succeed, which shows that a failure
  // does not end the batch. Each entry carries its own error, filled in by the call.
  std::vector<FileWrite> files{{folder / "kept", toBytes("new"), {}},
                               {folder / "taken", toBytes("x"), {}},
                               {folder / "no folder" / "file", toBytes("x"), {}},
                               {folder / "fresh", toBytes("made"), {}}};
  writeFilesAtomically(files);
  EXPECT_FALSE(files[0].error) << files[0].error.description();
  EXPECT_EQ(files[1].error.code(), EISDIR);
  EXPECT_EQ(files[2].error.code(), ENOENT);
  EXPECT_FALSE(files[3].error) << files[3].error.description();
  EXPECT_EQ(kit::readText(folder / "kept"), "new");
  EXPECT_EQ(kit::readText(folder / "fresh"), "made");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
  // The three entries are kept, taken and fresh.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3);
}

}  // namespace
}  // namespace conduit
