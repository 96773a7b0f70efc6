#include "backend/synchro/engine/JxPhone.h"

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/engine/SyncConduitManager.h"
#include "backend/synchro/engine/SyncDataClassManager.h"
#include "backend/synchro/records/EntityFormatter.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"
#include "platform/Exception.h"

namespace conduit::engine {
namespace {

struct MimeTypeClasses {
  const char* mimeType;
  const char* managerClass;
  const char* helperClass;
};

constexpr MimeTypeClasses BuiltInClasses[] = {
    {context::VCardMimeType, "ContactManager", "KYVSyncContactTransformer"},
    {context::VCalendarMimeType, "CalendarManager", "KYVSyncEventTransformer"},
};

const MimeTypeClasses* classesForMimeType(std::string_view mimeType) {
  for (const MimeTypeClasses& classes : BuiltInClasses)
    if (mimeType == classes.mimeType) return &classes;
  return nullptr;
}

// A class named alone, or by the "Name" of a dictionary that is itself the attributes.
std::string classNameOfEntry(const Value& entry, Dictionary& attributes) {
  if (const Dictionary* dictionary = entry.dictionary()) {
    attributes = *dictionary;
    return (*dictionary)["Name"].textValue();
  }
  attributes = {};
  return entry.textValue();
}

// A device data class name becomes part of a file name; one that could reach outside the folder is no name, and
// neither is one too long to name a file (a host may spell each of its bytes as three).
bool isPlainName(std::string_view name) {
  constexpr std::size_t Longest = 80;
  return !name.empty() && name.size() <= Longest && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == name.npos;
}

}  // namespace

std::optional<std::string_view> managerClassNameForMimeType(std::string_view mimeType) {
  const MimeTypeClasses* classes = classesForMimeType(mimeType);
  if (!classes) return std::nullopt;
  return classes->managerClass;
}

std::optional<std::string_view> helperClassNameForMimeType(std::string_view mimeType) {
  const MimeTypeClasses* classes = classesForMimeType(mimeType);
  if (!classes) return std::nullopt;
  return classes->helperClass;
}

std::unique_ptr<JxPhone> JxPhone::withDelegate(SyncConduitManagerDelegateProtocol& delegate) {
  int version = 0;
  std::optional<Dictionary> description = descriptionFromDelegate(delegate, version);
  if (!description) return nullptr;
  auto phone = std::make_unique<JxPhone>(std::move(*description), version);
  phone->setUpFromDelegate(delegate);
  return phone;
}

std::unique_ptr<JxPhone> JxPhone::withClient(TavoxClient& client) {
  std::optional<Dictionary> description = descriptionInClient(client);
  if (!description) {
    QVL_LOG("no phone description archived in %@", client.clientIdentifier());
    return nullptr;
  }
  auto phone = std::make_unique<JxPhone>(std::move(*description), 0);
  phone->setUpFromClient(client);
  return phone;
}

JxPhone::JxPhone(Dictionary description, int version) : PhoneDescription(std::move(description), version) {}

JxPhone::~JxPhone() = default;

void JxPhone::invalidate() {
  _managers.clear();
  _entityToHelper.reset();
  _syncConduitManager = nullptr;
  PhoneDescription::invalidate();
}

void JxPhone::setConduitManager(SyncConduitManager* manager) {
  _syncConduitManager = manager;
  setManager(manager);
}

Names JxPhone::checkedDeviceDataClasses() const {
  Names classes = deviceDataClasses();
  for (const std::string& name : classes)
    if (!isPlainName(name)) raiseInvalidArgument("bad device data class name \"%@\"", name);
  return classes;
}

std::shared_ptr<SyncDataClassManager> JxPhone::managerForDeviceDataClass(std::string_view deviceDataClass) {
  if (const auto made = _managers.find(deviceDataClass); made != _managers.end()) return made->second;
  KYV_ASSERT_MESSAGE(_syncConduitManager, "_conduitManager");

  Dictionary properties;
  std::string className;
  if (version() >= 2) {
    properties = infoForDataClass(deviceDataClass);
    properties.set(PListVersionKey, 2);
    className = properties[DataClassManagerClassNameKey].textValue();
    if (className.empty()) {
      const std::string& mimeType = properties[MimeTypeKey].textValue();
      if (mimeType.empty()) raiseInvalidArgument("vantrel v2 should have a manager name");
      className = managerClassNameForMimeType(mimeType).value_or("");
    }
    if (className.empty())
      raiseInvalidArgument("could not find the class name: there is no manager class for the mime type \"%@\"",
                           properties[MimeTypeKey].textValue());
  } else {
    className = classNameOfEntry(infoForDataClass(deviceDataClass)[DataClassManagerKey], properties);
  }

  const PhoneClasses::ManagerMaker* maker = PhoneClasses::shared().manager(className);
  std::shared_ptr<SyncDataClassManager> manager;
  if (maker) manager = (*maker)(properties, deviceDataClass, *_syncConduitManager);
  if (!manager) {
    QVL_LOG("bad plist, could not find a manager for the dataclass %@", deviceDataClass);
    raiseInvalidArgument("bad plist, could not find a manager for the dataclass %@: there is no manager class \"%@\"",
                         deviceDataClass, className);
  }
  manager->prepareAssemblers();
  _managers.emplace(std::string(deviceDataClass), manager);
  return manager;
}

std::unique_ptr<PhoneObjectParser> JxPhone::parserForDeviceDataClass(std::string_view deviceDataClass) {
  const Dictionary& info = infoForDataClass(deviceDataClass);
  std::unique_ptr<PhoneObjectParser> parser;
  if (info.contains(ParserKey)) {
    Dictionary managerAttributes;
    classNameOfEntry(info[DataClassManagerKey], managerAttributes);
    Dictionary context;
    const std::string parserName = classNameOfEntry(info[ParserKey], context);
    QVL_LOG("Found a parserName %@", parserName);
    // The manager's attributes win: a description sets a dialect switch once, for the whole class.
    context.addEntries(managerAttributes);
    if (const PhoneClasses::ParserMaker* maker = PhoneClasses::shared().parser(parserName)) {
      QVL_LOG("found parser %@.  will init with\n%@", parserName, context);
      parser = (*maker)(*this, context);
    } else {
      // Without its parser every object of the class would be unreadable, and be taken as read all the same.
      QVL_LOG("Could not find the parser \"%@\".  Fix the phone description", parserName);
      raiseInvalidArgument("the data class %@ names the parser \"%@\", and there is no such parser class",
                           deviceDataClass, parserName);
    }
  } else if (const std::string* service = info[ParserServiceKey].text(); service && delegate()) {
    parser = delegate()->parserWithName(*service, info, *this);
    QVL_LOG("got parser from service: %@", parser ? "a parser" : "none");
    if (!parser)
      raiseInvalidArgument("the data class %@ names the parser service \"%@\", and it makes no parser", deviceDataClass,
                           *service);
  }
  if (!parser) {
    QVL_LOG("no parser for %@", deviceDataClass);
    QVL_LOG("info are\n%@", info);
  }
  return parser;
}

std::shared_ptr<records::KYVSyncDataClassHelper> JxPhone::dataClassHelperForDataClassName(
    std::string_view deviceDataClass) {
  Dictionary properties;
  const std::optional<std::string> mimeType = mimeTypeForDataClass(deviceDataClass, &properties);
  const std::optional<std::string_view> helperClass = mimeType ? helperClassNameForMimeType(*mimeType) : std::nullopt;
  const PhoneClasses::HelperMaker* maker = helperClass ? PhoneClasses::shared().helper(*helperClass) : nullptr;
  if (!maker) {
    QVL_LOG("no class for %@", mimeType.value_or(""));
    return nullptr;
  }
  return (*maker)(properties);
}

std::shared_ptr<records::KYVSyncDataClassHelper> JxPhone::canonicalHelperForEntity(std::string_view entity) {
  if (!_entityToHelper) {
    _entityToHelper.emplace();
    for (const std::string& deviceDataClass : deviceDataClasses()) {
      std::shared_ptr<records::KYVSyncDataClassHelper> helper = dataClassHelperForDataClassName(deviceDataClass);
      if (!helper) {
        QVL_LOG("is it normal?");
        continue;
      }
      for (const std::string& possible : helper->allPossibleEntities())
        _entityToHelper->insert_or_assign(possible, helper);
    }
  }
  const auto found = _entityToHelper->find(entity);
  std::shared_ptr<records::KYVSyncDataClassHelper> helper = found == _entityToHelper->end() ? nullptr : found->second;
  QVL_LOG("did compute %@ for entity %@", helper ? "a helper" : "none", entity);
  return helper;
}

NameMap<std::shared_ptr<records::EntityFormatter>> JxPhone::entityFormattersForEntities(
    const Names& entities, const std::shared_ptr<records::KYVSyncDataClassHelper>& helper) {
  NameMap<std::shared_ptr<records::EntityFormatter>> formatters;
  for (const std::string& entity : entities) {
    auto formatter = std::make_shared<records::EntityFormatter>(*this, entity);
    if (helper) formatter->setHelper(helper);
    formatters.emplace(entity, std::move(formatter));
  }
  return formatters;
}

}  // namespace conduit::engine
