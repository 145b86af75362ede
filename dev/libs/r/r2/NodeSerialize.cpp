// The node factory, the node record with its children and components, and the records of the
// sprite kinds, batch elements and texts. One visit order serves writing and reading.

#include "r2/NodeSerialize.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/EarlyDepthScene.h"
#include "r2/Filter.h"
#include "r2/GpuObjects.h"
#include "r2/Graphics.h"
#include "r2/Interact.h"
#include "r2/NodeAgent.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "r2/VertexArray.h"
#include "r3/Graphics3D.h"
#include "r3/Node3D.h"
#include "rd/ABitmap.h"
#include "rd/AudioEmitter2D.h"
#include "rd/FontLib.h"
#include "rd/Slice3.h"
#include "rd/Slice9.h"
#include "rd/TileLib.h"
#include "ri18n/RichText.h"
#include "rs/JsonObjectFiles.h"
#include "rs/ResourceHelpers.h"
#include "rs/Serialization.h"
#include "rs/Timer.h"
#include "rs/Trace.h"
#include "rui/Canvas.h"
#include "rui/Scissor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace r2 {

using Vantu::JReflect;

// Turns nodes, with their filters, vars, children and agents, into keyed records of a JReflect
// visitor and builds them again from such records. A kind's serialize calls its base with a null
// key, so that the fields of both land in one object, and then adds its own. When reading,
// visitNodeRecord picks the class from the stored type through createNodeOfType, and children join
// their parent only after their whole array is read. Joining and agents call out to other code
// that may delete the node, so the kinds check a LifeGuard after the base record before they touch
// a field.
NodeTypeResolver customTypeResolver = defaultCustomTypeResolver;
// While this is false, traceSerial prints nothing.
bool serializationTrace = false;

namespace {

// Flags that say how a node or element is owned: they are the process's, never the file's.
constexpr uint32_t kOwnershipFlags = NF_OrigFromPool | NF_CustomPooling | NF_InPool;
// A batch element flagged so is not written.
constexpr uint32_t kElemSkipSerialization = NF_SkipSerialization;
// The first value past the last blend mode, used as an exclusive upper bound when a stored mode is
// checked.
constexpr int32_t kBlendModeCount = Vantu::TT_ERASE + 1;
constexpr int32_t kShaderChoiceCount = SF_CUSTOM + 1;
constexpr const char* kHasFilterKey = "hasFilter "; // with its blank: stored files spell it so

// Depth of the children visit being read, against kMaxPrefabDepth.
int32_t g_readDepth = 0;

std::unordered_map<int32_t, NodeMaker>& registeredMakers()
{
    // Built at the first call, so a type can be registered from another file's static initialiser,
    // whatever order those run in.
    static std::unordered_map<int32_t, NodeMaker> makers;
    return makers;
}

void traceSerial(const std::string& line)
{
    if (serializationTrace)
        trace(line.c_str());
}

rd::Slice3* makeSlice3()
{
    const rd::Slice3::Desc desc;
    return new rd::Slice3(nullptr, &desc);
}

rd::Slice9* makeSlice9()
{
    const rd::Slice9::Desc desc;
    return new rd::Slice9(nullptr, &desc);
}

// Makes a bare node of a kind known here; its fields come from the record afterwards. Null for
// other types sends createNodeOfType on to the custom resolver.
Node* makeBuiltIn(NodeType type)
{
    switch (type)
    {
    case NT_Node: return new Node();
    // Made without a font: Text::serialize sets one if the record names it.
    case NT_Text: return new Text(static_cast<rd::Font*>(nullptr), nullptr, nullptr);
    case NT_Batch:
    {
        Batch* batch = new Batch();
        // A plain assignment: the record's "name" replaces it.
        batch->name.set(("Deserialized Batch " + std::to_string(batch->uid)).c_str());
        return batch;
    }
    case NT_Graphics: return new Graphics();
    case NT_Interact: return new Interact();
    case NT_Scene: return new Scene();
    case NT_Scissor: return new Scissor();
    case NT_Bitmap: return new Bitmap();
    case NT_ABitmap: return new rd::ABitmap();
    case NT_AudioEmitter2D: return new rd::AudioEmitter2D();
    case NT_RichText: return new ri18n::RichText();
    case NT_Slice3: return makeSlice3();
    case NT_Slice9: return makeSlice9();
    case NT_VertexArray: return new VertexArray();
    // case NT_Button: rui::Button (its r2::Node part) joins through registerNodeType.
    // case NT_Menu: rui::Menu joins through registerNodeType.
    case NT_Canvas: return new rui::Canvas();
    case NT_Node3D: return new r3::Node3D();
    case NT_Graphics3D: return new r3::Graphics3D();
    default: return nullptr;
    }
}

// A stored uid, unless it is 0 or so high that reserving it would wrap the counter.
void acceptStoredUid(uint64_t& uid, uint64_t stored)
{
    // Nothing to take over or reserve. When a live node reads back its own record, this is the
    // usual way out.
    if (stored == uid)
        return;
    if (stored == 0 || stored >= kMaxStoredUid)
    {
        traceWarning(("prefab: stored uid " + std::to_string(stored) + " refused; a fresh one is kept").c_str());
        return;
    }
    // The uid is also reserved, so that getUID does not hand the same number to a node made later.
    uid = stored;
    rs::reserveUID(uid);
}

// The name, uid and kind every node and element record begins with; the kind is written for
// readers of the file and never read back (the maker decided it).
void serializeIdentity(JReflect& visitor, Vantu::Str& name, uint64_t& uid, int32_t type)
{
    rs::serializeStr(visitor, name, "name");
    // Read into a copy, so a refused value never gets into the node: with a stored uid of 0 it
    // keeps the one it has.
    uint64_t storedUid = uid;
    visitor.visitU64(storedUid, "uid");
    if (visitor.isReading())
        acceptStoredUid(uid, storedUid);
    visitor.visitI32(type, "type");
}

} // namespace

// One child record: made from its "type" on reading, the listed child on writing.
Node* visitNodeRecord(JReflect& visitor, Node* written)
{
    // When writing, the given node passes through and is returned. When reading, the result is a
    // new node the caller owns, or null if the entry is not an object or no maker knows its type.
    // The caller has already opened the record's object, hence the null key below.
    Node* entry = written;
    if (visitor.isReading())
    {
        const Vantu::JsonValue* record = visitor.currentValue();
        if (!record || !record->IsObject())
            return nullptr;
        int32_t type = NT_Node;
        // The type has to be known before there is a node to read into, so it is visited here
        // ahead of the others; serializeIdentity visits it again.
        visitor.visitI32(type, "type");
        entry = createNodeOfType(NodeType(type));
    }
    if (entry)
        entry->serialize(visitor, nullptr);
    return entry;
}

namespace {

// Reading: each entry joins the node, after a duplicate of it (same uid and name) is destroyed.
// The node being read into is never the duplicate destroyed: the entry takes a fresh uid.
void attachReadChildren(Node& node, const std::vector<Node*>& entries)
{
    // A destroyed duplicate's handlers and the hierarchy hooks may delete the node: the entries
    // not attached yet then go with it.
    const Node::LifeGuard guard(node);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // Checked at the start of each turn, because the addChild of the turn before may have
        // deleted the node. Entries from i on have no parent yet, so nobody else would free them.
        if (guard.deleted())
        {
            for (size_t j = i; j < entries.size(); ++j)
                delete entries[j];
            return;
        }
        Node* entry = entries[i];
        // An entry that could not be made keeps its place in the list as null and is passed over.
        if (!entry)
        {
            traceSerial("sc skip " + std::to_string(node.uid) + " idx : " + std::to_string(i));
            continue;
        }
        traceSerial("sc deserialized " + std::string(entry->name.c_str()) + " me: " + std::to_string(node.uid));
        // The search covers the node and what is below it. Suppose an entry has uid 7 and the name
        // "door": a node 7 also named "door" is destroyed and replaced, while a node 7 named
        // "lamp" stays and the entry gets a fresh uid.
        Node* found = node.getByUid(entry->uid);
        if (found && found != entry)
        {
            const bool sameName = strcmp(found->name.c_str(), entry->name.c_str()) == 0;
            if (!sameName || found == &node)
                entry->uid = getUID();
            else
            {
                traceSerial("node already here, erasing it");
                found->destroy();
                // Only the current entry is freed here; the check at the top of the next turn
                // frees those after it.
                if (guard.deleted())
                {
                    delete entry;
                    continue;
                }
            }
        }
        node.addChild(entry);
    }
}

} // namespace

// The fallback for types that neither a registered maker nor makeBuiltIn knows: it warns, and the
// null it returns leaves the record without a node.
Node* defaultCustomTypeResolver(NodeType)
{
    traceWarning("default custom type resolver used");
    return nullptr;
}

// Registered makers are asked first, so registering a built-in type replaces its class. Then come
// the built-in kinds, then the custom resolver if one is set. The caller owns the node; null means
// nobody knew the type.
Node* createNodeOfType(NodeType type)
{
    auto& makers = registeredMakers();
    const auto it = makers.find(int32_t(type));
    if (it != makers.end())
        return it->second();
    if (Node* made = makeBuiltIn(type))
        return made;
    return customTypeResolver ? customTypeResolver(type) : nullptr;
}

void registerNodeType(NodeType type, NodeMaker maker)
{
    // An empty maker is ignored, since calling it later would throw. A second registration of the
    // same type replaces the first.
    if (maker)
        registeredMakers()[int32_t(type)] = std::move(maker);
}

// From here on createNodeOfType falls back to the built-in kind of that type, if there is one.
void unregisterNodeType(NodeType type)
{
    registeredMakers().erase(int32_t(type));
}

// Decides whether a path found in a record may be loaded. It must be relative, stay below the data
// folder and contain no backslash; null is refused as well. The argument "what" only names the
// thing in the warning.
bool isDataPath(const char* path, const char* what)
{
    if (path && rs::isSafeRelativeDirectory(path) && !strchr(path, '\\'))
        return true;
    traceWarning((std::string("prefab: ") + (what ? what : "path") + " \"" + (path ? path : "") +
                  "\" refused: it is not a path below the data folder")
                     .c_str());
    return false;
}

// ---- The node record -------------------------------------------------------------------------

void Node::serialize(JReflect& visitor, const char* key)
{
    // Returns before the key is opened, so a skipped node leaves no trace in the record. A live
    // node with this flag is not overwritten by reading either.
    if (nodeFlags & NF_SkipSerialization)
        return;
    const bool reading = visitor.isReading();
    // A null key means the caller has already opened the object; the derived kinds and the
    // children array rely on this.
    if (key)
        visitor.beginObject(key);
    // Reading calls out (children read again replace their duplicates, hierarchy hooks, agents):
    // a handler that destroys the node ends it once the reading returns; one that deletes it
    // stops the reading, the record's object still closed.
    const LifeGuard guard(*this);
    serializeIdentity(visitor, name, uid, getType());
    visitor.visitBool(visible, "visible");
    uint32_t flags = nodeFlags & ~kOwnershipFlags;
    visitor.visitU32(flags, "nodeFlags");
    // The stored bits replace the node's own except for the ownership ones, which stay as they are
    // in the live node. With an ownership mask of 1100, live flags 1001 and stored flags 0110 give
    // 1010.
    if (reading)
        nodeFlags = (flags & ~kOwnershipFlags) | (nodeFlags & kOwnershipFlags);
    visitor.visitDouble(x, "x");
    visitor.visitDouble(y, "y");
    visitor.visitDouble(z, "z");
    visitor.visitDouble(rotation, "rot");
    visitor.visitDouble(scaleX, "scaleX");
    visitor.visitDouble(scaleY, "scaleY");
    visitor.visitDouble(alpha, "alpha");
    // The fields were filled directly, so the matrix still reflects the old ones.
    if (reading)
        trsDirty = true;

    bool hasFilter = filter != nullptr;
    visitor.visitBool(hasFilter, kHasFilterKey);
    if (hasFilter)
    {
        int32_t filterType = filter ? filter->type : FT_Base;
        // Starts from the base kind rather than from the kind of the filter the node had before.
        if (reading)
            filterType = FT_Base;
        visitor.visitI32(filterType, "filterType");
        if (reading)
        {
            // An unknown type is reported by makeFilter and leaves the node without a filter.
            delete filter;
            filter = makeFilter(filterType);
            if (filter)
                filter->node = this;
        }
        // With no filter made for the stored type there is nothing to read its object into, so it
        // is passed over.
        if (filter)
            filter->serialize(visitor, "filter");
    }

    // Read here, ahead of the kinds' own fields, because Bitmap looks into the vars afterwards to
    // find its tile.
    vars.serialize(visitor, "vars");
    // Written but never read back: on reading, the parent follows from the nesting of the records.
    if (!reading && parent)
    {
        uint64_t parentUid = parent->uid;
        visitor.visitU64(parentUid, "parentUID");
    }
    // The flags were read above, so on reading the stored bit decides whether the children are
    // looked at.
    if (!(nodeFlags & NF_SkipChildSerial))
        serializeChildren(*this, visitor);
    // Attaching children may have deleted the node. The lines after this use only the visitor and
    // the key, which outlive it.
    if (!guard.deleted())
        serializeComponents(*this, visitor);
    if (key)
        visitor.endObject(key, true);
}

// Visits the children as an array of records. Reading has two phases: first the whole array is
// read into a local list, then attachReadChildren joins the nodes to the tree. Handlers called by
// the joining thus run when the array is already closed.
void serializeChildren(Node& node, JReflect& visitor)
{
    const bool reading = visitor.isReading();
    traceSerial(std::string("serializeChildren readMode:") + (reading ? "1" : "0"));
    std::vector<Node*> entries;
    if (!reading)
    {
        for (Node* child : node.children)
        {
            // Left out here rather than in the child's serialize, so that the count and the array
            // hold only children that are really written.
            if (!(child->nodeFlags & (NF_Utility | NF_SkipSerialization)))
                entries.push_back(child);
        }
    }
    // The stored count only says what the writer had: the array read decides the length, so a
    // false count allocates nothing.
    uint32_t nbChildren = uint32_t(entries.size());
    visitor.visitU32(nbChildren, "nbChildren");
    traceSerial("sc nbChildren " + std::to_string(nbChildren));
    // Goes in as the number to write and, on reading, comes back as the length of the array found.
    int32_t count = int32_t(entries.size());
    const bool hasArray = visitor.beginArray("children", count);
    traceSerial("sc arrayBegin  me: " + std::to_string(node.uid));
    if (reading)
    {
        count = hasArray ? std::max(count, 0) : 0;
        // Each level of children adds a round of recursion, so deeply nested data could exhaust
        // the stack. The top node's children are read at depth 0 and theirs at depth 1; from
        // kMaxPrefabDepth on a node is kept but its children are dropped.
        if (count > 0 && g_readDepth >= kMaxPrefabDepth)
        {
            traceWarning(
                ("prefab: children deeper than " + std::to_string(kMaxPrefabDepth) + " levels skipped").c_str());
            count = 0;
        }
        entries.assign(size_t(count), nullptr);
    }
    ++g_readDepth;
    // On reading the slots start as null and visitNodeRecord fills them; on writing they hold the
    // children to write.
    for (int32_t i = 0; i < count; ++i)
    {
        visitor.beginArrayElement(i);
        visitor.beginObject(nullptr);
        Node* entry = visitNodeRecord(visitor, entries[size_t(i)]);
        if (reading)
            entries[size_t(i)] = entry;
        visitor.endObject(nullptr, true);
        visitor.endArrayElement();
    }
    --g_readDepth;
    visitor.endArray("children");
    // Only now, with the array closed and the depth counted back down.
    if (reading)
        attachReadChildren(node, entries);
}

// Visits the agents as two parallel arrays, type names under "ct" and their data under "cv",
// matched by position. Reading gathers both completely before it touches the node's agents.
void serializeComponents(Node& node, JReflect& visitor)
{
    const bool reading = visitor.isReading();
    traceSerial(std::string("serializeComponents readMode:") + (reading ? "1" : "0"));
    std::vector<std::string> types;
    std::vector<rd::Vars> values;
    if (!reading && node.agents)
    {
        for (NodeAgent* agent : node.agents->getNodeAgents())
        {
            types.push_back(agent->typeName);
            // Runs before the data is copied, so that what the agent stores in it at this point
            // gets into the record.
            agent->beforeWrite();
            values.push_back(agent->data);
        }
    }

    visitor.beginObject("ct");
    int32_t typeCount = int32_t(types.size());
    // On reading the list is sized by the array found; a negative length counts as none.
    if (visitor.beginArray("cmpTypes", typeCount) && reading)
        types.resize(size_t(std::max(typeCount, 0)));
    for (size_t i = 0; i < types.size(); ++i)
    {
        visitor.beginArrayElement(int32_t(i));
        visitor.visitString(types[i], nullptr);
        visitor.endArrayElement();
    }
    visitor.endArray("cmpTypes");
    visitor.endObject("ct", true);

    visitor.beginObject("cv");
    int32_t valueCount = int32_t(values.size());
    // This length is taken on its own and may differ from the number of types.
    if (visitor.beginArray("cmpVars", valueCount) && reading)
        values.resize(size_t(std::max(valueCount, 0)));
    for (size_t i = 0; i < values.size(); ++i)
    {
        visitor.beginArrayElement(int32_t(i));
        visitor.beginObject(nullptr);
        values[i].serialize(visitor, nullptr);
        visitor.endObject(nullptr, true);
        visitor.endArrayElement();
    }
    visitor.endArray("cmpVars");
    visitor.endObject("cv", true);

    // A record without component types leaves the agents the node already has untouched.
    if (!reading || types.empty())
        return;
    // An agent's own afterRead may delete the node, or replace its agents.
    const Node::LifeGuard guard(node);
    // The old agents go before the new list takes their place, so the two sets never stand side by
    // side.
    node.freeAgents();
    NodeAgentList* list = new NodeAgentList(&node, nullptr);
    node.agents = list;
    for (size_t i = 0; i < types.size(); ++i)
    {
        NodeAgent* agent = NodeAgent::create(types[i].c_str());
        // A type nobody can make is skipped, but i still advances, so the later agents keep their
        // own data.
        if (!agent)
            continue;
        agent->node = &node;
        // With three types and only two sets of values, the third agent starts with empty vars.
        agent->data = i < values.size() ? values[i] : rd::Vars();
        list->children.add(agent);
        // Called last, when the agent has its node and its data and stands in the list, so it can
        // use all three.
        agent->afterRead();
        // The guard is asked first, because node.agents must not be read once the node is deleted.
        // A different list means the one being filled here is no longer the node's.
        if (guard.deleted() || node.agents != list)
            return;
    }
}

// ---- Kind records ----------------------------------------------------------------------------

void Scene::serialize(JReflect& visitor, const char* key)
{
    if (nodeFlags & NF_SkipSerialization)
        return;
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Node::serialize(visitor, nullptr);
    // Node::serialize has no result that would tell of the deletion, so the guard does. The object
    // opened above is still closed, to leave the visitor balanced for the records that follow.
    if (guard.deleted())
    {
        if (key)
            visitor.endObject(key, true);
        return;
    }
    visitor.visitBool(fixedSize, "fixedSize");
    visitor.visitBool(doClear, "doClear");
    rs::serializeColor(visitor, clearColor, "clearColor");
    // The stored scale is read right over the camera's own, so the old one is kept to go back to.
    // One zero component is enough to refuse it whole: with (2, 2, 1) before and (1, 0, 1) stored,
    // the scene keeps (2, 2, 1).
    const Vantu::Vector3 scaleBefore = cameraScale;
    rs::serializeVector3(visitor, cameraScale, "cameraScale");
    if (visitor.isReading() && (cameraScale.x == 0.0f || cameraScale.y == 0.0f || cameraScale.z == 0.0f))
    {
        traceWarning("prefab: a camera scale of 0 refused; the scene keeps its own");
        cameraScale = scaleBefore;
    }
    visitor.visitBool(areDimensionsOverriden, "areDimensionsOverriden");
    visitor.visitFloat(sceneWidth, "sceneWidth");
    visitor.visitFloat(sceneHeight, "sceneHeight");
    if (key)
        visitor.endObject(key, true);
}

void EarlyDepthScene::serialize(JReflect& visitor, const char* key)
{
    if (nodeFlags & NF_SkipSerialization)
        return;
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Scene::serialize(visitor, nullptr);
    // Scene::serialize has a guard of its own but returns quietly when the node is gone, so each
    // level of the chain needs its own check.
    if (guard.deleted())
    {
        if (key)
            visitor.endObject(key, true);
        return;
    }
    visitor.visitBool(skipBasic, "skipBasic");
    visitor.visitBool(skipClip, "skipClip");
    if (key)
        visitor.endObject(key, true);
}

void Sprite::serialize(JReflect& visitor, const char* key)
{
    if (nodeFlags & NF_SkipSerialization)
        return;
    const bool reading = visitor.isReading();
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Node::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        if (key)
            visitor.endObject(key, true);
        return;
    }
    visitor.visitBool(useSimpleZ, "useSimpleZ");
    visitor.visitBool(killAlpha, "killAlpha");
    visitor.visitBool(depthRead, "depthRead");
    visitor.visitBool(depthWrite, "depthWrite");
    // A mode outside the range is refused with a warning and the sprite keeps the one it has; the
    // two enums below are treated alike.
    rs::visitEnumI32(visitor, blendmode, kBlendModeCount, "blendmode");
    visitor.visitFloat(zTop, "zTop");
    visitor.visitFloat(zBottom, "zBottom");
    rs::serializeColor(visitor, color, "color");
    rs::visitEnumI32(visitor, texFiltering, kTexFilterCount, "texFiltering");
    rs::visitEnumI32(visitor, shader, kShaderChoiceCount, "shader");
    visitor.visitU32(shaderFlags, "shaderFlags");
    // Bits past the defined ones would only make the library compile variants nobody asked for.
    shaderFlags &= kShaderFlagsMask;
    // The shader was visited above, so on reading the stored one decides. With the basic shader
    // the record holds nothing about values at all.
    if (shader != SF_BASIC)
    {
        bool hasShaderValues = !shaderValues.isEmpty();
        visitor.visitBool(hasShaderValues, "hasShaderValues");
        if (hasShaderValues)
        {
            if (reading)
            {
                // The old values are dropped and one entry is created, because serializeAnon fills
                // the entry at head and there has to be one.
                shaderValues.clear();
                shaderValues.getOrCreate("");
            }
            rs::serializeAnon(visitor, shaderValues.head, "shaderValues");
        }
    }
    if (key)
        visitor.endObject(key, true);
}

namespace {

// Rules 1 and 4: the group's frame 0 of the library, keeping the tile's pivot.
bool tileFromLibrary(Bitmap& bitmap, const char* libPath, const char* group)
{
    if (!isDataPath(libPath, "tile library"))
        return false;
    rd::TileLib* lib = rd::TileLib::getOrLoad(libPath);
    // Without a tile there is nothing for getTile to fill, so the bitmap stays as it is, just as
    // when the library cannot be loaded.
    if (!lib || !bitmap.tile)
        return false;
    // getTile fills the bitmap's present tile in place, so the pivot is saved before and put back
    // after.
    const double dx = bitmap.tile->dx;
    const double dy = bitmap.tile->dy;
    lib->getTile(group, 0, 0.0f, 0.0f, bitmap.tile);
    bitmap.tile->setPivot(dx, dy);
    return true;
}

// Rule 2: the image file, loaded into a texture the bitmap owns.
void tileFromImage(Bitmap& bitmap, const char* path)
{
    // The path comes from the record's vars, so it is checked before a file is opened.
    if (!isDataPath(path, "bitmap image"))
        return;
    Vantu::TextureData* data = rs::loadTexture(path);
    if (!data)
    {
        // Asks for the reason of the failure; an empty answer gets a general message instead.
        const std::string refusal = rs::textureLoadRefusal(path);
        traceError(("prefab: bitmap image \"" + std::string(path) +
                    "\": " + (refusal.empty() ? "missing or cannot be decoded" : refusal))
                       .c_str());
        return;
    }
    // If no tile can be made the bitmap keeps its old one. The loaded data is needed until here
    // and is released in both cases.
    if (Tile* made = Tile::createTexture(*data, TexFilter(TF_NEAREST)))
        bitmap.setTile(made, true);
    rs::releaseTexture(data);
}

// Chooses where the tile comes from by the keys found in the vars, in the fixed order below. The
// first key present settles it even if its load then fails: a bitmap with both a tile group and an
// image path uses only the library.
void rebuildBitmapTile(Bitmap& bitmap)
{
    const rd::Vars& vars = bitmap.vars;
    if (vars.has("rd::TileGroup"))
    {
        const std::string lib = vars.getString("rd::TileLib", "");
        const std::string group = vars.getString("rd::TileGroup", "");
        tileFromLibrary(bitmap, lib.c_str(), group.c_str());
        return;
    }
    if (vars.has(kBitmapPathKey))
    {
        const std::string path = vars.getString(kBitmapPathKey, "");
        tileFromImage(bitmap, path.c_str());
        return;
    }
    // Only the presence of the key counts here; its value is not read.
    if (vars.has(kBitmapColorKey))
    {
        if (GpuObjects::whiteTile)
            bitmap.copyTile(GpuObjects::whiteTile);
        return;
    }
    // A tile reference's keys, read as rd::TileRef::readVars reads them (without making the
    // reference's own white tile for every bitmap read).
    if (vars.has("lib"))
    {
        const std::string lib = vars.getString("lib", "");
        const std::string group = vars.getString("group", "");
        if (!lib.empty())
            tileFromLibrary(bitmap, lib.c_str(), group.c_str());
    }
}

} // namespace

void Bitmap::serialize(JReflect& visitor, const char* key)
{
    if (nodeFlags & NF_SkipSerialization)
        return;
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Sprite::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        if (key)
            visitor.endObject(key, true);
        return;
    }
    // On reading this fills the tile the bitmap already has; a bitmap without one skips it.
    if (tile)
        rs::serializeTile(visitor, tile, "tile");
    // Comes after the tile's own record, so the pivot that tileFromLibrary carries over is the one
    // the tile has after that record.
    if (visitor.isReading())
        rebuildBitmapTile(*this);
    if (key)
        visitor.endObject(key, true);
}

void Text::serialize(JReflect& visitor, const char* key)
{
    if (nodeFlags & NF_SkipSerialization)
        return;
    const bool reading = visitor.isReading();
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Sprite::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        if (key)
            visitor.endObject(key, true);
        return;
    }
    rs::serializeColor(visitor, bgColor, "bgColor");
    visitor.visitI32(blockAlign, "blockAlign");

    visitor.beginObject("italicBend");
    // The optional is stored as an object of its own: "hv" says whether there is a value, and "v"
    // is visited only if there is.
    bool hasBend = italicBend.has_value();
    visitor.visitBool(hasBend, "hv");
    if (hasBend)
    {
        int32_t bend = italicBend.value_or(0);
        visitor.visitI32(bend, "v");
        if (reading)
            italicBend = bend;
    }
    visitor.endObject("italicBend", true);

    bool hasFont = font != nullptr;
    visitor.visitBool(hasFont, "hasFont");
    if (hasFont)
    {
        // Fonts are stored by the name the font library knows them under. A font it has no name
        // for is written as an empty name, which reading ignores, so the text keeps the font it
        // has.
        const char* registered = font ? rd::FontLib::get()->getName(font) : nullptr;
        std::string fontName = registered ? registered : "";
        visitor.visitString(fontName, "fontName");
        if (reading && !fontName.empty())
            setFont(rd::FontLib::get()->getFont(fontName));
    }

    // Read into copies rather than into the fields, so that setText and retranslate make the
    // change themselves and can do what belongs to it.
    Vantu::Str readText = text;
    Vantu::Str readKey = translationKey;
    rs::serializeStr(visitor, readText, "text");
    rs::serializeStr(visitor, readKey, "translationKey");
    if (reading)
    {
        // A translation key wins over the stored text, which is then dropped. The key has to be in
        // place before retranslate, which works from it.
        if (readKey.length() > 0)
        {
            translationKey = readKey;
            retranslate();
        }
        else
        {
            // The empty key is stored as well, so a key the text had before does not outlive the
            // new plain text.
            translationKey = readKey;
            setText(readText.c_str());
        }
    }

    bool hasShadow = dropShadow.has_value();
    visitor.visitBool(hasShadow, "hasDropShadow");
    const bool readShadow = reading && hasShadow;
    if (hasShadow)
    {
        // The optional needs a value before it can be passed on by reference; the record then
        // fills that value in.
        if (reading)
            dropShadow = DropShadow{0.0f, 0.0f, r::Color(1.0f, 1.0f, 1.0f, 1.0f)};
        rs::serializeDropShadow(visitor, *dropShadow, "dropShadow");
    }
    bool hasOutline = outline.has_value();
    visitor.visitBool(hasOutline, "hasOutline");
    const bool readOutline = reading && hasOutline;
    if (hasOutline)
    {
        // serializeOutline visits only the colour, so the 1.0 given here stays after reading.
        if (reading)
            outline = Outline{1.0f, r::Color(1.0f, 1.0f, 1.0f, 1.0f)};
        rs::serializeOutline(visitor, *outline, "outline");
    }

    int32_t runs = int32_t(colors.size());
    // On reading the list takes the array's length, and new runs start out white, to be filled by
    // the loop below.
    if (visitor.beginArray("colors", runs) && reading && runs > 0)
        colors.resize(size_t(runs), ColorRun{0, 0, r::Color(1.0f, 1.0f, 1.0f, 1.0f), true});
    // The second condition matters on reading: with an empty array the runs the text already has
    // are not visited.
    for (size_t i = 0; i < colors.size() && (!reading || runs > 0); ++i)
    {
        visitor.beginArrayElement(int32_t(i));
        visitor.beginObject(nullptr);
        rs::serializeColorRun(visitor, colors[i], nullptr);
        visitor.endObject(nullptr, true);
        visitor.endArrayElement();
    }
    visitor.endArray("colors");
    if (key)
        visitor.endObject(key, true);
    // setText above ran before the shadow and the outline were known, so the text is built once
    // more when either was read. It runs last, after the runs are in place too.
    if (readShadow || readOutline)
        rebuild();
}

// ---- Batch elements --------------------------------------------------------------------------

void BatchElem::serialize(JReflect& visitor, const char* key)
{
    if (beFlags & kElemSkipSerialization)
        return;
    const bool reading = visitor.isReading();
    if (key)
        visitor.beginObject(key);
    serializeIdentity(visitor, name, uid, getType());
    // Goes through a local, so that a value out of range never reaches the element. kBlendInherit
    // is accepted as well, although it is not one of the counted modes.
    int32_t storedBlend = blend;
    visitor.visitI32(storedBlend, "blend");
    if ((storedBlend >= 0 && storedBlend < kBlendModeCount) || storedBlend == kBlendInherit)
        blend = storedBlend;
    else
        traceWarning(("prefab: stored element blend " + std::to_string(storedBlend) + " is out of range").c_str());
    visitor.visitBool(useSimpleZ, "useSimpleZ");
    visitor.visitBool(destroyed, "destroyed");
    // The stored value is visited to keep the record's shape but not used: an element that has
    // just been read counts as alive.
    if (reading)
        destroyed = false;
    // Who frees the tile is the element's own business, never the file's.
    bool storedOwnsTile = ownsTile;
    // Goes into a local that is then dropped, so reading cannot change the owner.
    visitor.visitBool(storedOwnsTile, "ownsTile");
    visitor.visitBool(visible, "visible");
    uint32_t flags = beFlags & ~kOwnershipFlags;
    visitor.visitU32(flags, "beFlags");
    if (reading)
        beFlags = (flags & ~kOwnershipFlags) | (beFlags & kOwnershipFlags);
    visitor.visitFloat(x, "x");
    visitor.visitFloat(y, "y");
    visitor.visitFloat(z, "z");
    visitor.visitFloat(rot, "rot");
    visitor.visitFloat(scaleX, "scaleX");
    visitor.visitFloat(scaleY, "scaleY");
    visitor.visitFloat(zTopOffset, "zTopOffset");
    visitor.visitFloat(zBottomOffset, "zBottomOffset");
    visitor.visitDouble(priority, "priority");
    rs::serializeColor(visitor, color, "color");
    visitor.visitFloat(alpha, "alpha");
    if (key)
        visitor.endObject(key, true);
}

} // namespace r2

// ---- Record visitors -------------------------------------------------------------------------

namespace rs {

// Visits an enum field and takes the value only if it lies from 0 to count - 1: with a count of 4,
// a stored 3 is taken, while 4 and -1 are refused with a warning and the field keeps its value. On
// writing the field goes out as it is, and the same check only warns.
void visitEnumI32(Vantu::JReflect& visitor, int32_t& field, int32_t count, const char* name)
{
    int32_t value = field;
    visitor.visitI32(value, name);
    if (value >= 0 && value < count)
    {
        field = value;
        return;
    }
    traceWarning((std::string("prefab: stored ") + name + " " + std::to_string(value) + " is out of range; kept " +
                  std::to_string(field))
                     .c_str());
}

// With a name the value sits in an object of its own; with null it goes straight into the object
// already open.
void serializeNodeType(Vantu::JReflect& visitor, r2::NodeType& type, const char* name)
{
    if (name)
        visitor.beginObject(name);
    int32_t value = type;
    visitor.visitI32(value, "nodeType");
    type = r2::NodeType(value);
    if (name)
        visitor.endObject(name, true);
}

// Stores a reference as uid and type, without looking the node up. The type gets an object of its
// own inside, so the record has the shape { uid, nodeType: { nodeType } }.
void serializeNodeRef(Vantu::JReflect& visitor, uint64_t& uid, r2::NodeType& type, const char* name)
{
    if (name)
        visitor.beginObject(name);
    visitor.visitU64(uid, "uid");
    serializeNodeType(visitor, type, "nodeType");
    if (name)
        visitor.endObject(name, true);
}

namespace {

// One entry of a list being read: the node already there takes the record when it is of the
// record's type; otherwise a new node is made and the one it replaces destroyed.
r2::Node* readNodeListEntry(Vantu::JReflect& visitor, r2::Node* existing)
{
    const Vantu::JsonValue* record = visitor.currentValue();
    // The type is read ahead to decide between reuse and replacement. An entry that is not an
    // object is never read into the existing node.
    int32_t type = r2::NT_Node;
    if (record && record->IsObject())
        visitor.visitI32(type, "type");
    if (existing && record && record->IsObject() && existing->getType() == type)
    {
        // Reading into the same node keeps it where it is, so pointers to it stay valid.
        existing->serialize(visitor, nullptr);
        return existing;
    }
    // May be null, for an entry that is not an object or of unknown type. The old node is
    // destroyed all the same, and the slot is left empty.
    r2::Node* made = r2::visitNodeRecord(visitor, nullptr);
    if (existing)
        existing->destroy();
    return made;
}

} // namespace

void serializeNodeList(Vantu::JReflect& visitor, std::vector<r2::Node*>& nodes, const char* name)
{
    const bool reading = visitor.isReading();
    int32_t count = int32_t(nodes.size());
    const bool hasArray = visitor.beginArray(name, count);
    if (reading)
    {
        // The list's own nodes past the array's length end; none is dropped unowned.
        const size_t wanted = hasArray ? size_t(std::max(count, 0)) : 0u;
        // A list of five nodes read from an array of three destroys nodes 3 and 4 and offers 0 to
        // 2 to the records. If the array is absent, the whole list goes.
        for (size_t i = wanted; i < nodes.size(); ++i)
        {
            if (nodes[i])
                nodes[i]->destroy();
        }
        nodes.resize(wanted, nullptr);
    }
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        visitor.beginArrayElement(int32_t(i));
        visitor.beginObject(nullptr);
        // On writing, an empty slot still gives an empty object, so the nodes after it keep their
        // positions.
        nodes[i] = reading ? readNodeListEntry(visitor, nodes[i]) : r2::visitNodeRecord(visitor, nodes[i]);
        visitor.endObject(nullptr, true);
        visitor.endArrayElement();
    }
    visitor.endArray(name);
}

// Text passes a null name here, because it has already opened an object for the array element.
void serializeColorRun(Vantu::JReflect& visitor, r2::Text::ColorRun& run, const char* name)
{
    if (name)
        visitor.beginObject(name);
    visitor.visitI32(run.start, "start");
    visitor.visitI32(run.end, "end");
    serializeColor(visitor, run.color, "col");
    visitor.visitBool(run.multiply, "multiply");
    if (name)
        visitor.endObject(name, true);
}

// The offset and the colour; the caller must have put a shadow into the optional first.
void serializeDropShadow(Vantu::JReflect& visitor, r2::Text::DropShadow& shadow, const char* name)
{
    if (name)
        visitor.beginObject(name);
    visitor.visitFloat(shadow.dx, "dx");
    visitor.visitFloat(shadow.dy, "dy");
    serializeColor(visitor, shadow.color, "col");
    if (name)
        visitor.endObject(name, true);
}

void serializeOutline(Vantu::JReflect& visitor, r2::Text::Outline& outline, const char* name)
{
    if (name)
        visitor.beginObject(name);
    // The colour is the only part of an outline that is stored.
    serializeColor(visitor, outline.color, "col");
    if (name)
        visitor.endObject(name, true);
}

} // namespace rs
