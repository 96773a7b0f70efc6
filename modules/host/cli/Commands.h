#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "api/Schema.h"
#include "platform/Error.h"

// The `conduit` command's work, apart from reading its arguments: the home, `show` and `edit`.
// Each command runs alone on its home; any thread may run one.
namespace conduit::cli {

enum ExitStatus { Done = 0, Failed = 1, BadInput = 2, DoneWithWarnings = 3 };

// The computer's side: the given folder, else $CONDUIT_HOME, else $XDG_DATA_HOME/conduit.
std::filesystem::path homeFolder(const std::optional<std::filesystem::path>& option);

// The home, created on first use and readable by its owner only, held for one command at a time.
class HomeLock {
 public:
  static std::optional<HomeLock> acquire(const std::filesystem::path& home, Error& error);
  HomeLock(HomeLock&& other) noexcept : _descriptor(other._descriptor), _warning(std::move(other._warning)) {
    other._descriptor = -1;
  }
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  ~HomeLock();

  // What a person should know of a home that was there before: that others can read it.
  const std::optional<std::string>& warning() const { return _warning; }

 private:
  HomeLock(int descriptor, std::optional<std::string> warning)
      : _descriptor(descriptor), _warning(std::move(warning)) {}
  int _descriptor;
  std::optional<std::string> _warning;
};

std::filesystem::path engineFile(const std::filesystem::path& home);

// Prints the records of the named entities, or all of them.
int show(const std::filesystem::path& home, const Names& entities, std::ostream& out, std::ostream& err);

// Applies a JSON merge patch to the records, all or nothing; `patch` is its text.
int edit(const std::filesystem::path& home, std::string_view patch, std::ostream& err);

}  // namespace conduit::cli
