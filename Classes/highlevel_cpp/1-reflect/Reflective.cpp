/*
 * Holds the class registry and the shared fallbacks of the visitors. A descriptor's id is the hash
 * of its name; readers pass a stored id to checkedClass, which searches a classes set and its
 * children and then follows the parent chain to confirm the expected base. Sets own their child
 * sets but not the descriptors registered in them.
 */
#include "highlevel_cpp/1-reflect/Reflective.h"

#include "engine_cpp/1-texts/StringUtils.h"

namespace Vantu {

namespace {

// Null until setDefault is called; the pointer does not own the set.
ClassesSet* g_defaultClassesSet = nullptr;

void appendClasses(const Vantu::vector_map<uint32_t, Reflective::ClassDesc*>& classes, std::string& out)
{
    for (const auto& entry : classes)
    {
        const Reflective::ClassDesc* desc = entry.second;
        out += "class ";
        out += desc->getName();
        if (const char* parent = desc->getParentName())
        {
            out += " extends ";
            out += parent;
        }
        out += "\n";
    }
    // The blank line closes the set's block, even when the set has no classes.
    out += "\n";
}

} // namespace

const Reflective::Attribute* Reflective::AttributeList::find(int32_t kind) const
{
    // An empty list has last at -1, so the loop does not run. The capacity test bounds the scan
    // whatever last holds.
    for (int32_t i = 0; i <= last && i < kCapacity; ++i)
    {
        if (attributes[i].kind == kind)
            return &attributes[i];
    }
    return nullptr;
}

Reflective::ClassDesc::ClassDesc(const char* name, ClassDesc* parent)
    : m_id(StringHash(name).getValue()), m_name(name), m_parent(parent)
{
}

Reflective::ClassDesc::~ClassDesc() = default;

bool Reflective::ClassDesc::isA(const ClassDesc& other) const
{
    for (const ClassDesc* desc = this; desc; desc = desc->m_parent)
    {
        // Comparing ids as well as addresses makes two descriptors of the same name count as one
        // class. If C extends B and B extends A, C is an A at the third step.
        if (desc == &other || desc->m_id == other.m_id)
            return true;
    }
    return false;
}

VirtualReflective::~VirtualReflective() = default;

ReflectiveFactory::~ReflectiveFactory() = default;

Reflective* ClassesSet::create(StringHash classId)
{
    Reflective::ClassDesc* desc = findClassDesc(classId.getValue());
    return desc ? desc->create() : nullptr;
}

ClassesSet::~ClassesSet()
{
    clear();
}

void ClassesSet::registerClass(Reflective::ClassDesc* desc, Reflective::ClassDesc::CreatorFunction creator)
{
    addClassDesc(desc, nullptr);
    // addClassDesc returns normally after rejecting null, so the pointer is tested again here.
    if (desc)
        desc->setCreator(creator);
}

void ClassesSet::addClassDesc(Reflective::ClassDesc* desc, Reflective::ClassDesc::CreatorFunction creator)
{
    if (!VANTU_VERIFY(desc != nullptr))
        return;
    m_classes[desc->getId()] = desc;
    desc->setCreator(creator);
}

Reflective::ClassDesc* ClassesSet::findClassDesc(uint32_t classId) const
{
    // The set's own entry wins over a child's entry with the same id.
    const auto it = m_classes.find(classId);
    if (it != m_classes.end())
        return it->second;
    for (const ClassesSet* child : m_children)
    {
        if (Reflective::ClassDesc* desc = child->findClassDesc(classId))
            return desc;
    }
    return nullptr;
}

void ClassesSet::addChild(ClassesSet* child)
{
    // A set that held itself would search itself without end and delete itself in clear. A child
    // should be added only once, since clear deletes each entry.
    if (VANTU_VERIFY(child != nullptr && child != this))
        m_children.push_back(child);
}

void ClassesSet::clear()
{
    // Only the map entries go; the descriptors live on. Deleting a child clears its own children
    // in turn.
    m_classes.clear();
    for (ClassesSet* child : m_children)
        delete child;
    // Emptied so that the destructor's later clear does not delete the children twice.
    m_children.clear();
}

std::string ClassesSet::toString() const
{
    std::string out;
    appendClasses(m_classes, out);
    for (const ClassesSet* child : m_children)
        out += child->toString();
    return out;
}

void ClassesSet::print() const
{
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    debugPrint("%s", toString().c_str());
}

ClassesSet* ClassesSet::getDefault()
{
    return g_defaultClassesSet;
}

void ClassesSet::setDefault(ClassesSet* set)
{
    // The previous set is not deleted, and the new one must outlive its use as the default.
    g_defaultClassesSet = set;
}

ReflectiveFunctor::~ReflectiveFunctor() = default;

void ReflectiveFunctor::visitStringHash(StringHash& value, const char* name, const AttributeList* attributes)
{
    // Starts from the current hash, so a visit that changes nothing leaves the value as it was.
    uint32_t raw = value.getValue();
    visitU32(raw, name, attributes);
    value = StringHash(raw);
}

int32_t ReflectiveFunctor::visitBytes(uint8_t* data, const char* name, uint32_t capacity,
                                      const AttributeList* attributes)
{
    return visitArray(data, capacity, name, attributes);
}

Reflective* ReflectiveFunctor::visitVirtualReflective(VirtualReflective* object, const ClassDesc* desc,
                                                      const char* name)
{
    return visitReflective(object ? static_cast<Reflective*>(object) : nullptr, desc, name, nullptr);
}

Reflective* ReflectiveFunctor::visitReflective(Reflective*, const ClassDesc*, const char*, const AttributeList*)
{
    // A functor that meets polymorphic objects has to override this.
    VANTU_ASSERT(false);
    return nullptr;
}

const Reflective::ClassDesc* ReflectiveFunctor::checkedClass(const ClassesSet* classes, uint32_t classId,
                                                             const ClassDesc* expected)
{
    if (!classes)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, classes != nullptr,
                         "No classes set to create an object of class id %u", classId);
        return nullptr;
    }
    const ClassDesc* desc = classes->findClassDesc(classId);
    if (!desc)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, desc != nullptr, "Unknown class id %u", classId);
        return nullptr;
    }
    // A null expected class accepts any class found. Otherwise this check keeps a stored id from
    // producing an object of an unrelated type.
    if (expected && !desc->isA(*expected))
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, desc->isA(*expected), "Class %s is not a %s", desc->getName(),
                         expected->getName());
        return nullptr;
    }
    return desc;
}

} // namespace Vantu
