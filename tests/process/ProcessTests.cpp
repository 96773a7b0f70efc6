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

// `conduit sync` as a process that is killed at moments spread over a run: the next sync loses and
// doubles nothing.
namespace conduit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr char Phone[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>DeviceUID</key><string>killed-1</string>
  <key>Version</key><integer>2</integer>
  <key>Description</key><dict><key>SyncDataClasses</key><dict><key>Contacts</key><dict>
    <key>MimeType</key><string>text/x-vcard</string><key>Parser</key><string>KYVSyncVCard30Parser</string>
  </dict></dict></dict>
  <key>Entities</key><dict>
    <key>Contact</key><array><string>firstName</string><string>lastName</string><string>phoneNumbers</string></array>
    <key>PhoneNumber</key><array><string>type</string><string>value</string></array>
  </dict>
</dict></plist>)";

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
  std::ostringstream out, err;
  EXPECT_EQ(cli::show(home, {"Contact"}, out, err), cli::Done) << err.str();
  const json records = json::parse(out.str());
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
      fs::create_directories(phone / "Contacts");
      kit::writeText(phone / "phone.plist", Phone);
      for (int i = 0; i < Contacts; ++i)
        kit::writeText(phone / "Contacts" / (std::to_string(i) + ".vcf"),
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;C" + std::to_string(i) + ";;;\r\nFN:C" + std::to_string(i) +
                           " Doe\r\nTEL;TYPE=CELL:+3361000" + std::to_string(1000 + i) + "\r\nEND:VCARD\r\n");

      const int status = runAndSignal(home, phone, signal, std::chrono::milliseconds(delay));
      EXPECT_TRUE(WIFEXITED(status) || WTERMSIG(status) == signal) << status;

      std::ostringstream out, err;
      ASSERT_EQ(cli::sync(home, {phone, false, false, {}, true}, out, err), cli::Done) << err.str();
      EXPECT_EQ(firstNames(home).size(), static_cast<std::size_t>(Contacts));
      int files = 0;
      for (const auto& entry : fs::directory_iterator(phone / "Contacts")) files += entry.is_regular_file();
      EXPECT_EQ(files, Contacts) << "no contact twice on the phone";
    }
}

}  // namespace
}  // namespace conduit
