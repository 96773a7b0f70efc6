/*
 * Checks how the log level is derived from the ShouldLog preference, when the logging macro forms
 * its message, and what a few exported text helpers return. The lookup cases share process-wide
 * state: the host identifier, the preference overrides and the cached level. The fixture sets
 * these up and clears the overrides again, while readLevel drops the cached level before it asks
 * for a new one. Captured lines are matched as a whole list, so an extra line fails a case just as
 * a missing one does.
 */
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "backend/support/Log.h"
#include "kit/Fixtures.h"
#include "platform/Preferences.h"

namespace conduit {
namespace {

using ::testing::ElementsAre;

constexpr char HostDomain[] = "org.example.host";

// The level is read once per process, so each case sets the preferences and then forgets the cached level.
class LogLevelLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    setHostIdentifier(HostDomain);
    set(std::nullopt, std::nullopt);
  }
  // The overrides belong to the process, not to the fixture, so one left behind would decide the
  // level a later test reads.
  void TearDown() override {
    overridePreference("ShouldLog", std::nullopt, HostDomain);
    overridePreference("ShouldLog", std::nullopt);
    setHostIdentifier(std::nullopt);
  }

  static void set(const std::optional<std::string>& host, const std::optional<std::string>& program) {
    // Neither may come from the environment of whoever runs the tests.
    ::unsetenv("ShouldLog");
    ::unsetenv("org_example_host_ShouldLog");
    // An absent argument leaves an earlier override standing; it does not clear it. A second call
    // in one case must therefore name the domains it wants changed.
    if (host) overridePreference("ShouldLog", host, HostDomain);
    if (program) overridePreference("ShouldLog", program);
  }

  // The level read afresh, and what the reading logged.
  static std::pair<int, Names> readLevel() {
    // Capturing has to start before the level is asked for, because the lookup writes its own
    // lines while it runs.
    const kit::CapturedLog log;
    QVL_SetLogLevel(QVL_LevelUnknown);
    const int level = QVL_LogLevel();
    return {level, log.lines()};
  }

  static std::string lookupLine(std::string_view domain, std::string_view value) {
    return formatText("defaults key ShouldLog in domain %@ is %@", domain, value);
  }
};

TEST_F(LogLevelLookup, TextsOfTheHostDomainInAnyCase) {
  const struct {
    const char* text;
    int level;
  } cases[] = {{"Debug", 3}, {"WARNING", 2}, {"Error", 1}, {"Yes", 3},   {"true", 3},
               {"1", 3},     {"None", 0},    {"no", 0},    {"FALSE", 0}, {"0", 0}};
  for (const auto& [text, level] : cases) {
    set(text, std::nullopt);
    const auto [read, lines] = readLevel();
    EXPECT_EQ(read, level) << text;
    // One line means the program domain was not consulted once the host's text had decided, and
    // the text is logged as written: "WARNING" keeps its capitals.
    EXPECT_THAT(lines, ElementsAre(lookupLine(HostDomain, text))) << text;
  }
}

TEST_F(LogLevelLookup, TheProgramDomainIsReadOnlyWhenTheHostSaysNothingUsable) {
  set("0", "1");
  EXPECT_EQ(readLevel().first, 0) << "a decision for off stands";

  set("verbose", "error");
  // "verbose" names no level, so the lookup goes on to the program domain, where "error" gives 1.
  // Both lookups are logged, the host's first.
  const auto [level, lines] = readLevel();
  EXPECT_EQ(level, 1);
  EXPECT_THAT(lines, ElementsAre(lookupLine(HostDomain, "verbose"), lookupLine(programName(), "error")));
}

TEST_F(LogLevelLookup, NoPreferenceAnywhereIsOffAndShowsNull) {
  const auto [level, lines] = readLevel();
  EXPECT_EQ(level, 0);
  EXPECT_THAT(lines, ElementsAre(lookupLine(HostDomain, "(null)"), lookupLine(programName(), "(null)")));
}

TEST_F(LogLevelLookup, IsReadOnceAndThenKept) {
  set("debug", std::nullopt);
  const kit::CapturedLog log;
  QVL_SetLogLevel(QVL_LevelUnknown);
  EXPECT_EQ(QVL_LogLevel(), 3);
  set("none", std::nullopt);
  // The preference now says "none", but without a reset in between the cached 3 is returned and no
  // second lookup line appears.
  EXPECT_EQ(QVL_LogLevel(), 3);
  EXPECT_THAT(log.lines(), ElementsAre(lookupLine(HostDomain, "debug")));
}

// Counts through a pointer because description() is const and the logged object is a temporary
// that is gone before the test can look at it.
struct Described {
  int* descriptions;
  std::string description() const {
    ++*descriptions;
    return "described";
  }
};

TEST(Log, EvaluatesNothingWhenOff) {
  const kit::CapturedLog log;
  int descriptions = 0;
  QVL_SetLogLevel(0);
  QVL_LOG("record %@", Described{&descriptions});
  // A count of 0 shows that the argument was not even formatted, so a costly description costs
  // nothing at level 0.
  EXPECT_EQ(descriptions, 0);
  EXPECT_TRUE(log.lines().empty());

  QVL_SetLogLevel(3);
  QVL_LOG("record %@", Described{&descriptions});
  EXPECT_EQ(descriptions, 1);
  EXPECT_THAT(log.lines(), ElementsAre("record described"));
}

struct Undescribable {
  std::string description() const { throw std::runtime_error("no description"); }
};

TEST(Log, AMessageThatCannotBeMadeIsReplacedAndTheCallerGoesOn) {
  const kit::CapturedLog log;
  QVL_LOG("%@", Undescribable{});
  QVL_LOG("");
  // The exception thrown by description() stays inside the macro: a fixed line takes the place of
  // the message and the next statement runs.
  EXPECT_THAT(log.lines(), ElementsAre("QVL_LogFq failed", ""));
}

TEST(Log, ExportedHelpers) {
  const struct {
    const char* path;
    const char* simplified;
  } cases[] = {
      {"modules/engine/KYVSyncDataClassStore.cpp", "DataClassStore"},
      {"vobject/CommonParser.mm", "CommonParser"},
      {"KYVSyncKYVSyncX.h", "KYVSyncX"},
      {"/a/b/NoExtension", "NoExtension"},
  };
  for (const auto& [path, simplified] : cases) EXPECT_EQ(vtlSimplifyFileName(path), simplified) << path;
  EXPECT_EQ(vtlFormatLogDomain("KYV", "Sync"), "KYVSync");
  EXPECT_STREQ(KYVLOG, "KYV");
}

}  // namespace
}  // namespace conduit
