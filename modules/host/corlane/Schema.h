#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/Schema.h"

// What the engine knows of its entities: their attributes with kinds, and their relationships with the inverse that
// is kept in step and whether the relationship owns its targets. Read only, so any thread may use it.
namespace conduit::corlane {

enum class AttributeKind { Text, Number, Boolean, Date, Bytes, URL, Dates, List };

struct AttributeDescription {
  std::string name;
  AttributeKind kind;
};

struct RelationshipDescription {
  std::string name;
  Names targets;        // More than one where the owner of an alarm or a recurrence may be an event or a task.
  std::string inverse;  // The relationship on the target that points back.
  bool toMany = true;
  bool owns = false;  // Deleting the source deletes the targets.
};

struct EntityDescription {
  std::string name;
  std::string dataClass;
  std::vector<AttributeDescription> attributes;
  std::vector<RelationshipDescription> relationships;
  // The relationship to the master of a sub-record; empty for a master.
  std::string master;
  // Attributes whose values make the key that pairs a record pushed by a client with one the engine has.
  Names matchKey;

  const AttributeDescription* attribute(std::string_view name) const;
  const RelationshipDescription* relationship(std::string_view name) const;
  bool isSubRecord() const { return !master.empty(); }
};

const std::vector<EntityDescription>& allEntities();
const EntityDescription* entityNamed(std::string_view name);
Names dataClassNames();

// Properties that a client's silence never clears: a phone that cannot show a group or a calendar drops it.
bool isNeverClearedByAbsence(const EntityDescription& entity, std::string_view property);

// Identifiers in a relationship's value, which is an array also when it holds one.
Names targetsOf(const Value& relationship);

}  // namespace conduit::corlane
