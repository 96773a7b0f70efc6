#include "backend/support/ErrorDomains.h"

#include <algorithm>

namespace conduit::inline support {

const char KYVServiceErrorDomain[] = "KYVServiceErrorDomain";

namespace {

// Each row: code, technical text, short failure text, failure text, recovery suggestion, description. A row that
// repeats a text uses one key for both: a translation of it changes both.
// Some keys spell a typographic character as the six characters "\U2019"; translations are made against those keys.

constexpr int channelCodes[] = {1, 9, 10, 11, 12, 50};
constexpr ErrorCodeTexts channelTexts[] = {
    {1, "Connection to the phone was closed unexpectedly.", "Connection closed unexpectedly",
     "Connection to the phone was closed unexpectedly."},
    {9, "Could not connect to the phone. Phone not found.", "Phone not found",
     "Could not connect to the phone. Phone not found.",
     "Please make sure that your phone is turned on and try again."},
    {10, "Requested channel with properties (%@) not found"},
    {11, "Could not connect to the phone. Connection was denied.", "Connection denied",
     "Could not connect to the phone. Connection was denied."},
    {12, "Could not connect to the phone. Another application is already connected to the phone.", "Connection busy",
     "Could not connect to the phone. Another application is already connected to the phone.",
     "Try quitting other applications and try again."},
    {50, "Some operation on channel was launched while channel was not opened."},
};

constexpr int agentCodes[] = {1, 100, 200, 201, 202, 203};
constexpr ErrorCodeTexts agentTexts[] = {
    {1, "Agent on phone sent a malformed message."},
    {100, "Agent on phone sent an unexpected message body."},
    {200, "Agent on phone sent an unexpected message type."},
    {201, "Agent on phone sent an unexpected value for message header %@."},
    {202, "Agent on phone sent no message while we were expecting one."},
    {203, "Agent on phone sent a chunk with an incorrect length."},
};

constexpr int serviceCodes[] = {1,   2,   3,   4,   50,  51,  52,  200, 300,  400,  401,
                                402, 403, 500, 600, 601, 602, 700, 701, 1003, 1004, 1005};
constexpr ErrorCodeTexts serviceTexts[] = {
    {1, "Service can\\U2019t become functional"},
    {2, "Service was used while it was not required to become functional"},
    {3, "Service depends on other missing service with name: %@"},
    {4, "Phone is malfunctioning", "Phone is malfunctioning", "The phone seems to be malfunctioning.",
     "Please restart the phone."},
    {50, "Service information in plugin is missing information: %@."},
    {51, "Phone can\\U2019t support that service."},
    {52, "Service was shutdown."},
    {200, "Obex service was requested while some other service was still using it."},
    {300, "No matching Operator in database."},
    {400, "First message from agent on phone was not the expected Version message."},
    {401, "First message\\U2019s body from agent on phone is malformed."},
    {402, "Incorrect agent version", "Incorrect agent version", "The agent on the phone is too old.",
     "Please update the agent on the phone."},
    {403, "Agent not found", "Agent not found", "The agent could not be found on the phone.",
     "Please reinstall the agent on the phone."},
    {500, "The cable between the device and computer is disconnected.",
     "The cable between the device and computer is disconnected.",
     "The cable between the device and computer is disconnected.", "Please check the phone cable."},
    {600, "Bluetooth not available", "Bluetooth not available", "Bluetooth is not available on this computer.",
     "If you have an external bluetooth adapter, please plug it to your computer."},
    {601, "Bluetooth is off", "Bluetooth is off", "Bluetooth is turned off on your computer.",
     "Please turn on Bluetooth on your computer and retry."},
    {602, "Can\\U2019t connect in middle of disconnection process."},
    {700, "Can\\U2019t find memory card on phone.", "Memory card not found", "Can\\U2019t find memory card on phone.",
     "Please make sure the memory card is correctly inserted in your phone."},
    {701, "Error while accessing phone memory.", "Phone memory error", nullptr, "Please restart your phone."},
    // The only service codes that describe the error themselves; their short failure text is the default.
    {1003, "Contacts synchronization failed", nullptr,
     "An error occurred while synchronizing your contacts with the phone.", nullptr, "Contacts synchronization failed"},
    {1004, "Calendars synchronization failed", nullptr,
     "An error occurred while synchronizing your calendars with the phone.", nullptr,
     "Calendars synchronization failed"},
    {1005, "Contacts and calendars synchronization failed", nullptr,
     "An error occurred while synchronizing your contacts and calendars with the phone.", nullptr,
     "Contacts and calendars synchronization failed"},
};

// Codes 300 to 512 are the phone's message-service failure results (+CMS ERROR) as it reports them; 1000 and above
// are our own. 1002 has texts but is not declared, so listings of the codes leave it out.
constexpr int atCodes[] = {300, 301, 302, 303, 304, 305, 310, 311,  312,  313,  314,  315, 320,
                           321, 322, 330, 331, 332, 500, 512, 1000, 1001, 1500, 2000, 2001};
constexpr char InvalidPIN[] = "Invalid PIN";
constexpr char InvalidPINFailure[] = "The phone reports that your PIN is invalid.";
constexpr char InvalidPINRecovery[] = "Please check your phone screen and enter your PIN if necessary.";
constexpr char SIMError[] = "SIM error";
constexpr char SIMErrorFailure[] = "The phone reports that your SIM is not working properly.";
constexpr char SIMErrorRecovery[] = "Please check that your SIM is valid and correctly inserted.";
constexpr char NoNetwork[] = "No network";
constexpr ErrorCodeTexts atTexts[] = {
    {300, "Phone Error (General Failure)"},
    {301, "Phone Error (SMS Service Reserved)"},
    {302, "Phone Error (Operation not allowed)"},
    {303, "Phone Error (Operation not Supported)"},
    {304, "Phone Error (Invalid PDU Mode Parameter)"},
    {305, "Phone Error (Invalid Text Mode Parameter)"},
    {310, "Phone Error (SIM Not Inserted)", SIMError, SIMErrorFailure, SIMErrorRecovery},
    {311, "Phone Error (SIM PIN Necessary)", InvalidPIN, InvalidPINFailure, InvalidPINRecovery},
    {312, "Phone Error (PH-SIM PIN Necessary)", InvalidPIN, InvalidPINFailure, InvalidPINRecovery},
    {313, "Phone Error (SIM Failure)", SIMError, SIMErrorFailure, SIMErrorRecovery},
    {314, "Phone Error (SIM Busy)", SIMError, SIMErrorFailure, SIMErrorRecovery},
    // The missing parenthesis is part of the key.
    {315, "Phone Error (SIM Wrong (Error sent by phone)", SIMError, SIMErrorFailure, SIMErrorRecovery},
    {320, "Phone Error (Memory failure)"},
    {321, "Phone Error (Invalid Memory Index)"},
    {322, "Phone Error (Memory Full)", "Memory Full", "Your phone memory is full.",
     "Please delete some data on your phone and try again."},
    {330, "Phone Error (SMSC Address Unknown)", "Invalid SMS configuration",
     "The phone reports an invalid SMS configuration.", "Please contact your service provider."},
    {331, "Phone Error (No Network Service)", NoNetwork},
    {332, "Phone Error (Network Timeout)", NoNetwork},
    {500, "Phone Error (Unknown Error)"},
    {512, "Phone Error (Manufacturer Specific Error)"},
    {1000, "Phone Error (AT Controller shutdown)"},
    {1001, "Phone Error (Invalid Response)"},
    {1002, "AT Operation to prepare channel has incorrect properties"},
    {1500, "AT Command\\U2019s response parse error"},
    {2000, "Phone Error (No Carrier)", NoNetwork},
    {2001, "Phone Error (No Answer)", NoNetwork},
};

constexpr int fileManagerCodes[] = {1, 2, 3, 4, 5, 100};
constexpr ErrorCodeTexts fileManagerTexts[] = {
    {1, "File access denied."},
    {2, "File or directory does not exist."},
    {3, "Directory already exists."},
    {4, "File or directory is locked."},
    {5, "Phone memory full.", "Phone memory full.", "The phone memory or external memory is full.",
     "Please delete some data on the phone and try again."},
    {100, "Unexpected error accessing files on phone."},
};

constexpr int terraskCodes[] = {9000, 9001};
constexpr ErrorCodeTexts terraskTexts[] = {
    {9000, "Phone is currently mounted as the disk \\U201C%@\\U201D and could not be ejected.", "Phone busy",
     "Phone is currently mounted as the disk \\U201C%@\\U201D and could not be ejected.",
     "Try quitting applications and try again."},
    {9001, "Phone is being updated by Brivel.", "Phone busy", "Phone is being updated by Brivel.", "Try again later."},
};

constexpr int telephonyCodes[] = {11000, 11001};
constexpr ErrorCodeTexts telephonyTexts[] = {
    {11000, "Failed to send message.", "Message send failed", "Failed to send message.",
     "Check the phone network or the message recipient."},
    {11001, "Invalid phone number", "Invalid phone number", "Invalid phone number"},
};

constexpr int genericCodes[] = {12000};
constexpr ErrorCodeTexts genericTexts[] = {
    {12000, "Unknown exception."},
};

using DomainTable = KYVTableErrorFactory::DomainTable;

constexpr DomainTable channelTables[] = {{KYVChannelErrorDomain, channelCodes, channelTexts}};
constexpr DomainTable agentTables[] = {{KYVAgentErrorDomain, agentCodes, agentTexts}};
constexpr DomainTable serviceTables[] = {{KYVServiceErrorDomain, serviceCodes, serviceTexts}};
constexpr DomainTable atTables[] = {{KYVATErrorDomain, atCodes, atTexts}};
constexpr DomainTable fileManagerTables[] = {{KYVFileManagerServiceErrorDomain, fileManagerCodes, fileManagerTexts}};
constexpr DomainTable miscTables[] = {{KYVTerraskErrorDomain, terraskCodes, terraskTexts},
                                      {KYVTelephonyErrorDomain, telephonyCodes, telephonyTexts},
                                      {KYVGenericErrorDomain, genericCodes, genericTexts}};

}  // namespace

KYVTableErrorFactory::KYVTableErrorFactory(std::span<const DomainTable> tables) : _tables(tables) {
  for (const DomainTable& table : tables) registerErrorCodes(table.codes, table.domain);
}

Error KYVTableErrorFactory::kyvErrorWithDomain(std::string_view domain, int code, const Value& additionalInfo,
                                               const Error& originalError, const Dictionary& extraUserInfo) const {
  return errorWithDomain(domain, code, extraUserInfo, additionalInfo, textsForCode(textsOfDomain(domain), code),
                         originalError);
}

std::span<const ErrorCodeTexts> KYVTableErrorFactory::textsOfDomain(std::string_view domain) const {
  if (_tables.size() == 1) return _tables.front().texts;
  const auto found = std::ranges::find_if(_tables, [&](const DomainTable& table) { return table.domain == domain; });
  return found == _tables.end() ? std::span<const ErrorCodeTexts>() : found->texts;
}

KYVChannelErrorFactory::KYVChannelErrorFactory() : KYVTableErrorFactory(channelTables) {}
KYVAgentErrorFactory::KYVAgentErrorFactory() : KYVTableErrorFactory(agentTables) {}
KYVServiceErrorFactory::KYVServiceErrorFactory() : KYVTableErrorFactory(serviceTables) {}
KYVATErrorFactory::KYVATErrorFactory() : KYVTableErrorFactory(atTables) {}
KYVFileManagerErrorFactory::KYVFileManagerErrorFactory() : KYVTableErrorFactory(fileManagerTables) {}
KYVMiscErrorFactory::KYVMiscErrorFactory() : KYVTableErrorFactory(miscTables) {}

// Each is made on first use and never destroyed: errors may still be made while the process ends.
const KYVChannelErrorFactory& KYVChannelErrorFactory::defaultFactory() {
  static const auto* factory = new KYVChannelErrorFactory;
  return *factory;
}
const KYVAgentErrorFactory& KYVAgentErrorFactory::defaultFactory() {
  static const auto* factory = new KYVAgentErrorFactory;
  return *factory;
}
const KYVServiceErrorFactory& KYVServiceErrorFactory::defaultFactory() {
  static const auto* factory = new KYVServiceErrorFactory;
  return *factory;
}
const KYVATErrorFactory& KYVATErrorFactory::defaultFactory() {
  static const auto* factory = new KYVATErrorFactory;
  return *factory;
}
const KYVFileManagerErrorFactory& KYVFileManagerErrorFactory::defaultFactory() {
  static const auto* factory = new KYVFileManagerErrorFactory;
  return *factory;
}
const KYVMiscErrorFactory& KYVMiscErrorFactory::defaultFactory() {
  static const auto* factory = new KYVMiscErrorFactory;
  return *factory;
}

}  // namespace conduit::inline support
