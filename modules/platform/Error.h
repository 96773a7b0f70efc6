#pragma once

#include <memory>
#include <string>

#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline platform {

// Keys of an error's user info.
inline constexpr char LocalizedDescriptionKey[] = "LocalizedDescription";
inline constexpr char LocalizedFailureReasonKey[] = "LocalizedFailureReason";
inline constexpr char LocalizedRecoverySuggestionKey[] = "LocalizedRecoverySuggestion";

// Failures of this floor: files (the code is errno) and property lists.
inline constexpr char FileErrorDomain[] = "FileErrorDomain";
inline constexpr char PropertyListErrorDomain[] = "PropertyListErrorDomain";

// A failure that can happen, or none: like std::error_code, a default Error is false and means success. An operation
// with a trailing `Error&` sets it when it fails and otherwise leaves it alone.
// Immutable, cheap to copy, and safe to hand to another thread.
class CONDUIT_EXPORT Error {
 public:
  Error() = default;
  Error(std::string domain, int code, Dictionary userInfo = {}, Error originalError = {});

  explicit operator bool() const { return _data != nullptr; }

  // Empty, or 0, where there is no error.
  const std::string& domain() const;
  int code() const;
  const Dictionary& userInfo() const;
  // The error that caused this one.
  const Error& originalError() const;

  // The text under LocalizedDescriptionKey, else one made of domain and code.
  std::string localizedDescription() const;
  std::string description() const;

  // Whether both are copies of one error, or both are none.
  bool operator==(const Error&) const = default;

 private:
  struct Data;
  const Data& data() const;

  std::shared_ptr<const Data> _data;
};

}  // namespace conduit::inline platform
