/*
 * Checks what a dying process writes and what an exception can tell about where it was made. The
 * assertion tests die in a child process whose log sink writes to standard error, so that a single
 * pattern can hold both the log lines and the notice to their order. The exception tests turn on a
 * switch that their fixture turns off again, and they compare the stack of an exception's making
 * with that of its raising.
 */
#include <cstdio>
#include <regex>
#include <string>

#include "backend/support/Assert.h"
#include "backend/support/Crash.h"
#include "backend/support/FriendlyExceptions.h"
#include "backend/support/Log.h"
#include "kit/Fixtures.h"
#include "platform/SystemLog.h"

namespace conduit {
namespace {

// In the dying process, log lines go to standard error beside the crash notice, so that the test can see their order.
void logToStandardError(int level) {
  setLogSink([](std::string_view, std::string_view message) {
    // A string_view need not end in a zero byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "LOG %.*s\n", static_cast<int>(message.size()), message.data());
  });
  QVL_SetLogLevel(level);
}

class Assertion : public ::testing::Test {
 protected:
  // The tests of this program start threads, and a forked copy of a threaded process is unsafe.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Assertion, WithLoggingOffWritesOnlyTheNotice) {
  // The pattern is anchored at both ends, so a single log line at level 0 would break the match.
  EXPECT_DEATH(
      {
        logToStandardError(0);
        KYV_ASSERT(1 + 1 == 3);
      },
      "^we are going to crash now\\.\\.\\.\n$");
}

TEST_F(Assertion, WithLoggingOnLogsTheConditionAndTheStackFirst) {
  // Matched from start to end in this order: the condition as written in the source, the stack,
  // then the notice. A notice that came before the log lines would fail.
  EXPECT_DEATH(
      {
        logToStandardError(3);
        KYV_ASSERT(1 + 1 == 3);
      },
      "^LOG condition \"1 \\+ 1 == 3\" failed\n"
      "LOG will crash application\\.  stack is:\n(    0x[0-9a-f]+\n)+\n"
      "we are going to crash now\\.\\.\\.\n$");
}

TEST_F(Assertion, OwnMessagesAreFormatted) {
  EXPECT_DEATH(
      {
        logToStandardError(3);
        KYV_FAIL("method not implemented in %@", "Manager");
      },
      "LOG method not implemented in Manager\n");
  EXPECT_DEATH(KYV_ASSERT_MESSAGE(false, "session"), "we are going to crash now");
}

TEST(StackText, OneLinePerFrameInnermostFirst) {
  const std::string stack = kyvSymbolsForCurrentThreadStack();
  // How deep the stack is depends on the test runner, so the pattern asks for three frames or more
  // and not for a fixed number.
  EXPECT_TRUE(std::regex_match(stack, std::regex("(    0x[0-9a-f]+\n){3,}"))) << stack;

  const std::optional<Names> frames = friendlySymbolsForCurrentThreadStack();
  ASSERT_TRUE(frames);
  EXPECT_GE(frames->size(), 3u);
}

// Made in a function of its own, so that its stack differs from the one where it is raised.
[[gnu::noinline]] Exception madeElsewhere() { return newException("ElsewhereException", "made elsewhere"); }

class FriendlyExceptions : public ::testing::Test {
 protected:
  // The switch would otherwise stay on after a test, and the test of the plain behavior relies on
  // finding it off.
  void TearDown() override { useKYVFriendlyExceptions(false); }
};

TEST_F(FriendlyExceptions, OffTheyAreThePlatformsOwn) {
  const Exception exception = newException("PlainException", "plain reason", {{"key", "value"}});
  EXPECT_FALSE(friendlyStackTrace(exception));
  EXPECT_EQ(friendlyReason(exception), "plain reason");
  EXPECT_EQ(exceptionDescription(exception), "plain reason");
  EXPECT_EQ(exceptionDescription(std::runtime_error("runtime")), "runtime");
}

TEST_F(FriendlyExceptions, OnTheReasonTellsWhereItWasMade) {
  const kit::CapturedLog log;
  // Switched on twice but logged once: a call that changes nothing writes no line.
  useKYVFriendlyExceptions(true);
  useKYVFriendlyExceptions(true);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("Using KYVFriendlyExceptions:YES"));

  const Exception exception = newException("FriendlyException", "the reason");
  const std::string reason = friendlyReason(exception);
  EXPECT_TRUE(std::regex_match(reason, std::regex("the reason\nWhere it all went wrong:\n(    0x[0-9a-f]+\n)+")))
      << reason;
  EXPECT_EQ(exceptionDescription(exception), reason);

  const Error error = kyvErrorWithCode(exception, 12, "SomeDomain");
  EXPECT_EQ(error.domain(), "SomeDomain");
  EXPECT_EQ(error.code(), 12);
  // The error's description is the long reason, stack included, and the stack is stored once more
  // under a key of its own.
  EXPECT_EQ(error.userInfo()[LocalizedDescriptionKey], Value(reason));
  EXPECT_EQ(error.userInfo()[FriendlyStackTraceKey], Value(*friendlyStackTrace(exception)));
}

TEST_F(FriendlyExceptions, ARaiseTellsARaiseElsewhere) {
  const kit::CapturedLog log;
  useKYVFriendlyExceptions(true);
  // Made in the function that raises it, this exception is logged as RAISE with one stack. The one
  // from madeElsewhere was made in another function, so it is logged as RE-RAISE, followed by the
  // stack of the raise and then that of its making.
  const Exception here = newException("HereException", "made here");
  EXPECT_THROW(friendlyRaise(here), Exception);
  EXPECT_THROW(friendlyRaise(madeElsewhere()), Exception);

  const Names lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("\\[[0-9a-f]+\\] ##### RAISE HereException: made here\n"
                                                "Where it all went wrong:\n(    0x[0-9a-f]+\n)+"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex("\\[[0-9a-f]+\\] ##### RE-RAISE ElsewhereException: made elsewhere\n"
                                                "Where it all went wrong:\n(    0x[0-9a-f]+\n)+"
                                                "This exception was created here:\n(    0x[0-9a-f]+\n)+"));
}

}  // namespace
}  // namespace conduit
