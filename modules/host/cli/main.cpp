// The `conduit` command: the computer's side of the phone sync, kept in one home folder.
#include <CLI/CLI.hpp>
#include <malloc.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"

namespace {

using namespace conduit;

int readPatchAndEdit(const std::filesystem::path& home, const std::string& file) {
  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "conduit edit: cannot read " << file << "; nothing was changed\n";
      return cli::BadInput;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  return cli::edit(home, text, std::cerr);
}

}  // namespace

// Setting up the options throws only for a mistake of ours in them, or for want of memory; either ends the process.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  // Whatever the command makes holds someone's address book: its owner's alone, whatever the umask it was given.
  ::umask(077);
  // One heap for every thread. The engine's mingle allocates on a thread of its own, and a second heap keeps what it
  // freed mapped to the end of the process: a first sync of ten thousand contacts held a tenth more memory for it.
  ::mallopt(M_ARENA_MAX, 1);
  CLI::App app{"Keeps a phone's contacts and calendars in step with the computer's records."};
  app.set_version_flag("--version", "conduit " CONDUIT_VERSION);
  std::string home;
  app.add_option("--home", home, "the computer's side (default: $CONDUIT_HOME, else $XDG_DATA_HOME/conduit)");
  app.require_subcommand(1, 1);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("conduit: ") + error.what() + " (conduit --help says more)\n";
  });

  cli::SyncRequest syncRequest;
  CLI::App* sync = app.add_subcommand("sync", "sync one phone folder with the computer's records");
  sync->add_option("PHONE", syncRequest.phone, "the phone's folder")->required();
  sync->add_flag("--slow", syncRequest.slow, "have the phone send all its records");
  sync->add_flag("--replace-phone", syncRequest.replacePhone, "replace what the phone holds by the computer's records");
  sync->add_option("--set", syncRequest.settings, "KEY=VALUE: a sync setting kept for this phone");
  sync->add_flag("--json", syncRequest.json, "print the outcome as JSON");

  Names entities;
  CLI::App* show = app.add_subcommand("show", "print the computer's records as JSON, identifier to record");
  show->add_option("ENTITY", entities, "only the records of these entities");

  std::string patch;
  CLI::App* edit = app.add_subcommand("edit", "apply a JSON merge patch (RFC 7396) to the records, all or nothing");
  edit->add_option("FILE", patch, "the patch; - reads standard input")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? cli::Done : cli::BadInput;
  }
  const std::filesystem::path folder = cli::homeFolder(home.empty() ? std::nullopt : std::optional(home));
  try {
    if (sync->parsed()) return cli::sync(folder, syncRequest, std::cout, std::cerr);
    if (show->parsed()) return cli::show(folder, entities, std::cout, std::cerr);
    return readPatchAndEdit(folder, patch);
  } catch (const std::exception& failure) {
    // The engine raises where its file cannot be read as it should; the file is left as it is.
    std::cerr << "conduit: " << failure.what() << "\n";
    return cli::Failed;
  }
}
