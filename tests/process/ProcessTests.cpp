#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sstream>
#include <thread>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "kit/Fixtures.h"
#include "sync/Harness.h"

// `conduit sync` as a process that is killed at moments spread over a run: the next sync loses and
// doubles nothing.
namespace conduit::wholesync {
namespace {

constexpr int Contacts = 40;

// Starts the command on its own pid, signals that pid after `delay`, and gives its exit status or signal.
int runAndSignal(const fs::path& home, const fs::path& phone, int signal, std::chrono::milliseconds delay) {
  const pid_t child = fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execl(CONDUIT_COMMAND, CONDUIT_COMMAND, "--home", home.c_str(), "sync", phone.c_str(), "--json", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(delay);
  kill(child, signal);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::set<std::string> firstNames(const fs::path& home) {
  const json records = show(home, {"Contact"});
  std::set<std::string> names;
  for (const auto& [identifier, record] : records.items())
    EXPECT_TRUE(names.insert(record.value("firstName", "")).second) << "doubled: " << record.dump();
  return names;
}

TEST(KilledSync, TheNextSyncLosesAndDoublesNothing) {
  for (const int signal : {SIGKILL, SIGINT})
    for (const int delay : {0, 15, 30, 60, 120, 250}) {
      SCOPED_TRACE(testing::Message() << "signal " << signal << " after " << delay << " ms");
      kit::TemporaryFolder folder;
      const fs::path home = folder / "home", phone = folder / "phone";
      makePhone(phone, "Contacts", contactPhone("killed-1", 2, ModernContacts));
      for (int i = 0; i < Contacts; ++i)
        kit::writeText(phone / "Contacts" / (std::to_string(i) + ".vcf"),
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;C" + std::to_string(i) + ";;;\r\nFN:C" + std::to_string(i) +
                           " Doe\r\nTEL;TYPE=CELL:+3361000" + std::to_string(1000 + i) + "\r\nEND:VCARD\r\n");

      const int status = runAndSignal(home, phone, signal, std::chrono::milliseconds(delay));
      EXPECT_TRUE(WIFEXITED(status) || WTERMSIG(status) == signal) << status;

      std::ostringstream out, err;
      ASSERT_EQ(cli::sync(home, {phone, false, false, {}, true}, out, err), cli::Done) << err.str();
      EXPECT_EQ(firstNames(home).size(), static_cast<std::size_t>(Contacts));
      EXPECT_EQ(objectFiles(phone / "Contacts").size(), static_cast<std::size_t>(Contacts))
          << "no contact twice on the phone";
    }
}

}  // namespace
}  // namespace conduit::wholesync
