#pragma once
// The assert configuration: the assertion categories the engine knows with a default action
// each, changed at run time in a Dear ImGui window and saved to and loaded from a Lua-text file
// ("AssertConfig.cfg" by default, below the data folder).
//
// What the window shows is what the engine's assertion registry applies: registering, loading,
// resetting and every change in the window hand the actions (and names) to the registry.

#include "highlevel_cpp/1-reflect/Reflective.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vantu {

// The file's form.
class AssertConfigReflect : public Reflective
{
public:
    class Category : public Reflective
    {
    public:
        class ClassDesc : public Reflective::ClassDescTemplate<Category>
        {
        public:
            ClassDesc() : ClassDescTemplate("AssertConfigReflect::Category", nullptr) {}
        };
        static ClassDesc s_classDesc;

        int32_t m_id = 0;
        std::string m_name;
        std::string m_action;

        template <class F>
        void reflect(F& f)
        {
            f.reflect(m_id, "id");
            f.reflect(m_name, "name");
            f.reflect(m_action, "action");
        }
    };

    class ClassDesc : public Reflective::ClassDescTemplate<AssertConfigReflect>
    {
    public:
        ClassDesc() : ClassDescTemplate("AssertConfigReflect", nullptr) {}
    };
    static ClassDesc s_classDesc;

    std::vector<Category> m_categories;

    template <class F>
    void reflect(F& f)
    {
        f.reflect(m_categories, "categories");
    }
};

class AssertConfig
{
public:
    struct Entry
    {
        std::string m_name;
        int32_t m_action = 0;
        bool operator==(const Entry& o) const { return m_name == o.m_name && m_action == o.m_action; }
    };
    using Map = std::map<int32_t, Entry>;

    // Hands the name and the action (0 ask, 1 break, 2 ignore) to the assertion service. A
    // negative id is reported and registers nothing.
    static void registerCategory(int32_t catID, const char* name, int32_t action);
    static void drawWindow(bool* open);
    // Reads the file (only table constructors are allowed to run, within an instruction limit);
    // false, with nothing changed, when it cannot be read or run.
    static bool load();
    // False when the file cannot be opened or written completely.
    static bool save();
    // Back to the registered defaults, in the window and in the engine.
    static void reset();
    static void setConfigPath(const char* path);
    static const std::string& getConfigPath();
    // Every category to one action, in the window and in the engine (the window's global buttons).
    static void setAllActions(int32_t action);

    static const Map& getDefaults();
    static const Map& getCurrent();
    // The action's name, or null outside 0..2.
    static const char* getActionName(int32_t action);
    // Forgets every category and the path (tests).
    static void clearForTests();

    // The most instructions the configuration file may run.
    static constexpr uint64_t kInstructionLimit = 1000000;
    static constexpr size_t kMemoryLimit = 4u << 20;
};

} // namespace Vantu
