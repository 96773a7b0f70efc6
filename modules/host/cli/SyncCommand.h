#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "api/SyncTransport.h"

// `conduit sync`: one sync of one phone folder with the computer's records in the home, driven as a host drives the
// conduit. Runs alone on its home, on the calling thread.
namespace conduit::cli {

struct SyncRequest {
  std::filesystem::path phone;
  bool slow = false;                  // Every class sends all its records.
  bool replacePhone = false;          // The computer's records replace what the phone holds.
  std::vector<std::string> settings;  // KEY=VALUE, kept for this phone from sync to sync.
  bool json = false;
  // For tests: a transport to stand in front of the phone folder's, as a faulty cable or phone would.
  std::function<std::unique_ptr<SyncTransport>(SyncTransport& folder)> wrapTransport;
};

int sync(const std::filesystem::path& home, const SyncRequest& request, std::ostream& out, std::ostream& err);

}  // namespace conduit::cli
