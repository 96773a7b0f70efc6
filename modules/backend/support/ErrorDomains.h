#pragma once

#include <span>
#include <string_view>

#include "backend/support/ErrorFactory.h"
#include "platform/Export.h"

// The error domains of the phone connection, the phone's agent, its AT-command interface, its file system, its
// mounting as a disk, its messaging, the services and anything else, with the factories that write their texts.
// Each factory is made once, on first use, and is then immutable: any thread may use it.
namespace conduit::inline support {

inline constexpr char KYVChannelErrorDomain[] = "KYVChannelErrorDomain";
inline constexpr char KYVAgentErrorDomain[] = "KYVAgentErrorDomain";
// Exported: other users of the services tell their errors by it.
CONDUIT_EXPORT extern const char KYVServiceErrorDomain[];
inline constexpr char KYVATErrorDomain[] = "KYVATErrorDomain";
inline constexpr char KYVFileManagerServiceErrorDomain[] = "KYVFileManagerServiceErrorDomain";
inline constexpr char KYVTerraskErrorDomain[] = "KYVTerraskErrorDomain";
inline constexpr char KYVTelephonyErrorDomain[] = "KYVTelephonyErrorDomain";
// Also answers for every domain that has no factory of its own, with the default texts.
inline constexpr char KYVGenericErrorDomain[] = "KYVGenericErrorDomain";

// A factory whose knowledge is one table of texts per domain. A factory of a single domain picks the row by code
// alone; one of several domains by domain and code.
class CONDUIT_EXPORT KYVTableErrorFactory : public KYVErrorFactory {
 public:
  struct DomainTable {
    const char* domain;
    std::span<const int> codes;  // What it declares; a table may hold texts for further codes.
    std::span<const ErrorCodeTexts> texts;
  };

  Error kyvErrorWithDomain(std::string_view domain, int code, const Value& additionalInfo, const Error& originalError,
                           const Dictionary& extraUserInfo) const override;

 protected:
  explicit KYVTableErrorFactory(std::span<const DomainTable> tables);

 private:
  std::span<const ErrorCodeTexts> textsOfDomain(std::string_view domain) const;

  std::span<const DomainTable> _tables;
};

class CONDUIT_EXPORT KYVChannelErrorFactory final : public KYVTableErrorFactory {
 public:
  static const KYVChannelErrorFactory& defaultFactory();

 private:
  KYVChannelErrorFactory();
};

class CONDUIT_EXPORT KYVAgentErrorFactory final : public KYVTableErrorFactory {
 public:
  static const KYVAgentErrorFactory& defaultFactory();

 private:
  KYVAgentErrorFactory();
};

class CONDUIT_EXPORT KYVServiceErrorFactory final : public KYVTableErrorFactory {
 public:
  static const KYVServiceErrorFactory& defaultFactory();

 private:
  KYVServiceErrorFactory();
};

class CONDUIT_EXPORT KYVATErrorFactory final : public KYVTableErrorFactory {
 public:
  static const KYVATErrorFactory& defaultFactory();

 private:
  KYVATErrorFactory();
};

class CONDUIT_EXPORT KYVFileManagerErrorFactory final : public KYVTableErrorFactory {
 public:
  static const KYVFileManagerErrorFactory& defaultFactory();

 private:
  KYVFileManagerErrorFactory();
};

// Disk mount, telephony and generic.
class CONDUIT_EXPORT KYVMiscErrorFactory final : public KYVTableErrorFactory {
 public:
  static const KYVMiscErrorFactory& defaultFactory();

 private:
  KYVMiscErrorFactory();
};

}  // namespace conduit::inline support
