/*
 * Keeps the contents of an error in one shared, constant block, so copies of an Error share it and
 * an error without a block means success. The accessors go through data(), which supplies an empty
 * block when there is none. The two descriptions are built from the accessors on request.
 */
#include "platform/Error.h"

#include "platform/Format.h"
#include "platform/Localization.h"

namespace conduit::inline platform {

struct Error::Data {
  std::string domain;
  int code = 0;
  Dictionary userInfo;
  Error originalError;
};

// Equality compares the block's address, so two errors built separately from the same parts are
// not equal.
Error::Error(std::string domain, int code, Dictionary userInfo, Error originalError)
    : _data(
          std::make_shared<const Data>(Data{std::move(domain), code, std::move(userInfo), std::move(originalError)})) {}

const Error::Data& Error::data() const {
  // References from the accessors may point into this block, so it must be static.
  static const Data none;
  return _data ? *_data : none;
}

const std::string& Error::domain() const { return data().domain; }
int Error::code() const { return data().code; }
const Dictionary& Error::userInfo() const { return data().userInfo; }
const Error& Error::originalError() const { return data().originalError; }

std::string Error::localizedDescription() const {
  if (const std::string* text = userInfo()[LocalizedDescriptionKey].text()) return *text;
  return formatText(localizedString("The operation could not be completed. (%@ error %d.)"), domain(), code());
}

std::string Error::description() const {
  if (!_data) return "no error";
  std::string text = formatText("Error Domain=%@ Code=%d \"%@\"", domain(), code(), localizedDescription());
  if (!userInfo().empty()) text += " UserInfo=" + Value(userInfo()).description();
  // Recurses through the chain of causes, one line each, until an error without a cause.
  if (originalError()) text += "\nCaused by: " + originalError().description();
  return text;
}

}  // namespace conduit::inline platform
