#pragma once
// Node trees as JSON records (prefabs): the factory that turns a stored type id back into a
// node, the custom type resolver behind it, the children and components visits of
// r2::Node::serialize, and the record visitors of node references, node lists and text records.
//
// A prefab is outside data, so reading it:
// - bounds every stored count by what the file holds before anything is allocated, and reads
//   children at most kMaxPrefabDepth levels deep (deeper ones are reported and skipped);
// - never lets an entry destroy the node being read into (it takes a fresh uid instead);
// - ignores a stored uid of 0 or one at the top of the range (the node keeps its fresh uid);
// - checks enum values before they index a table, and opens paths only below the data folder.
// Main thread only.

#include "r2/Node.h"
#include "r2/Text.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Vantu {
class JReflect;
}

namespace r2 {

using NodeTypeResolver = std::function<Node*(NodeType type)>;
using NodeMaker = std::function<Node*()>;

constexpr int32_t kMaxPrefabDepth = 256;
// Stored uids from here up are refused: reserving one would wrap the uid counter.
constexpr uint64_t kMaxStoredUid = uint64_t(1) << 62;

// Asked for every id the factory has no entry for. The default one traces "default custom type
// resolver used" once per run and makes nothing.
extern NodeTypeResolver customTypeResolver;
Node* defaultCustomTypeResolver(NodeType type);

// A new parentless node of that kind; null when neither the factory nor the resolver makes one.
Node* createNodeOfType(NodeType type);
// The seam by which kinds of other parts of the framework (rich text, widgets) join the factory:
// a registered maker answers its id before the built-in entries and the resolver.
void registerNodeType(NodeType type, NodeMaker maker);
void unregisterNodeType(NodeType type);

// Trace lines of the children and components visits; off at start.
extern bool serializationTrace;

// The steps of Node::serialize after the node's own members.
void serializeChildren(Node& node, Vantu::JReflect& visitor);
void serializeComponents(Node& node, Vantu::JReflect& visitor);
// One node record in the current object: a node made from its "type" on reading (null when none
// is made or the value is not an object), the given node on writing.
Node* visitNodeRecord(Vantu::JReflect& visitor, Node* written);

// Whether a path read from a file stays below the data folder: relative, no "." or ".." part,
// no control character. A refusal is traced with what the path was for.
bool isDataPath(const char* path, const char* what);

} // namespace r2

namespace rs {

// The int "nodeType", inside an object of that name when one is given.
void serializeNodeType(Vantu::JReflect& visitor, r2::NodeType& type, const char* name);
// "uid" and the object "nodeType" holding the int "nodeType", inside an object of that name when
// one is given.
void serializeNodeRef(Vantu::JReflect& visitor, uint64_t& uid, r2::NodeType& type, const char* name);
// An array of node objects. Reading sizes the list to the array: an entry already there of the
// record's "type" reads the record, any other is destroyed and replaced by a new node made by
// that type (the caller owns them), and those past the array's length are destroyed; an entry no
// node is made for stays null.
void serializeNodeList(Vantu::JReflect& visitor, std::vector<r2::Node*>& nodes, const char* name);
// The text node's records.
void serializeColorRun(Vantu::JReflect& visitor, r2::Text::ColorRun& run, const char* name);
void serializeDropShadow(Vantu::JReflect& visitor, r2::Text::DropShadow& shadow, const char* name);
void serializeOutline(Vantu::JReflect& visitor, r2::Text::Outline& outline, const char* name);

// An int member kept only when it lies in [0, count); otherwise the field stays as it was and
// the value is traced as a warning.
void visitEnumI32(Vantu::JReflect& visitor, int32_t& field, int32_t count, const char* name);

} // namespace rs
