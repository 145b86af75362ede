// A reflected tree of 10,000 elements written and read back in each form: binary, Lua text and
// JSON, each against RapidJSON's own DOM round trip of the same data (build the document by
// hand, write it as text, parse it, read the values back). Targets: the JSON form within 1.5x
// of the DOM round trip; the binary form faster than both; the Lua form, whose reader compiles
// and runs the text in a fenced Lua state, within 3x.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "highlevel_cpp/1-files/MemFile.h"
#include "highlevel_cpp/1-reflect/ReadBin.h"
#include "highlevel_cpp/1-reflect/ReadLua.h"
#include "highlevel_cpp/1-reflect/WriteBin.h"
#include "highlevel_cpp/1-reflect/WriteLua.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int32_t kElements = 10000;

struct Item : public Vantu::Reflective
{
    class ClassDesc : public Vantu::Reflective::ClassDescTemplate<Item>
    {
    public:
        ClassDesc() : ClassDescTemplate("bench::Item", nullptr) {}
    };
    // One descriptor for the class, constructed during static initialisation, before main runs a
    // benchmark.
    static inline ClassDesc s_classDesc;

    int32_t id = 0;
    uint32_t flags = 0;
    float weight = 0.0f;
    std::string name;

    // The field list exists three times: here, in json, and by hand in domRoundTrip. A field added
    // to one has to be added to the others, or the forms no longer carry the same data and their
    // times can't be compared.
    void reflect(Vantu::ReflectiveFunctor& f)
    {
        f.reflect(id, "id");
        f.reflect(flags, "flags");
        f.reflect(weight, "weight");
        f.reflect(name, "name");
    }
    // One function serves both directions: with a writer the fields are the source, with a reader
    // they are the destination. The names are the keys in the text, so both directions agree by
    // construction.
    void json(Vantu::JReflect& j)
    {
        j.visitI32(id, "id");
        j.visitU32(flags, "flags");
        j.visitFloat(weight, "weight");
        j.visitString(name, "name");
    }
};

struct Root : public Vantu::Reflective
{
    class ClassDesc : public Vantu::Reflective::ClassDescTemplate<Root>
    {
    public:
        ClassDesc() : ClassDescTemplate("bench::Root", nullptr) {}
    };
    static inline ClassDesc s_classDesc;

    std::vector<Item> items;

    void reflect(Vantu::ReflectiveFunctor& f) { f.reflect(items, "items"); }
    void json(Vantu::JReflect& j)
    {
        // When writing, this is the number of elements to store. When reading into an empty root
        // it starts at 0, and beginArray has to replace it with the stored length before the
        // resize below.
        int32_t count = static_cast<int32_t>(items.size());
        if (j.beginArray("items", count))
        {
            // The resize comes before the loop because the elements are then filled in place by
            // index. When writing, the vector already has this size and is left alone.
            if (j.isReading())
                items.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i)
            {
                j.beginArrayElement(i);
                // The object has no name because it is an array element, found by its index.
                j.beginObject(nullptr);
                items[static_cast<size_t>(i)].json(j);
                j.endObject(nullptr, true);
                j.endArrayElement();
            }
        }
        j.endArray("items");
    }
};

const Root& source()
{
    // Built on the first call and then shared, so the cost of making the 10,000 items stays out of
    // the timed loops, which start after source() has returned.
    static const Root root = [] {
        Root r;
        r.items.resize(kElements);
        for (int32_t i = 0; i < kElements; ++i)
        {
            Item& item = r.items[static_cast<size_t>(i)];
            item.id = i;
            // The product is unsigned and wraps modulo 2^32: item 2 gives 5308871522 - 4294967296
            // = 1013904226. Many flags are therefore large numbers with long text forms, unlike
            // the ids.
            item.flags = static_cast<uint32_t>(i * 2654435761u);
            // Steps of a quarter are exact in a float: item 3 gets 1.25 and the last one 2500.25.
            item.weight = static_cast<float>(i) * 0.25f + 0.5f;
            item.name = "item_" + std::to_string(i);
        }
        return r;
    }();
    return root;
}

// The peer: the same data through RapidJSON's DOM, written and read by hand.
void domRoundTrip(benchmark::State& state)
{
    const Root& root = source();
    for (auto _ : state)
    {
        rapidjson::Document doc;
        doc.SetObject();
        auto& allocator = doc.GetAllocator();
        rapidjson::Value items(rapidjson::kArrayType);
        // Room for all elements is taken at once, so the array doesn't grow and move while it is
        // filled.
        items.Reserve(static_cast<rapidjson::SizeType>(root.items.size()), allocator);
        for (const Item& item : root.items)
        {
            rapidjson::Value object(rapidjson::kObjectType);
            object.AddMember("id", item.id, allocator);
            object.AddMember("flags", item.flags, allocator);
            object.AddMember("weight", static_cast<double>(item.weight), allocator);
            // The name is copied into the allocator, while the literal member names are stored by
            // reference. The object is then moved into the array and left null.
            object.AddMember("name", rapidjson::Value(item.name.c_str(), allocator), allocator);
            items.PushBack(object, allocator);
        }
        doc.AddMember("items", items, allocator);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);

        rapidjson::Document parsed;
        parsed.Parse<rapidjson::kParseIterativeFlag>(buffer.GetString(), buffer.GetSize());
        Root back;
        const rapidjson::Value& array = parsed["items"];
        back.items.resize(array.Size());
        for (rapidjson::SizeType i = 0; i < array.Size(); ++i)
        {
            const rapidjson::Value& object = array[i];
            Item& item = back.items[i];
            item.id = object["id"].GetInt();
            // Flags need the unsigned getter: item 1 holds 2654435761, above the int32_t maximum
            // of 2147483647, and GetInt would assert on it.
            item.flags = object["flags"].GetUint();
            item.weight = static_cast<float>(object["weight"].GetDouble());
            item.name.assign(object["name"].GetString(), object["name"].GetStringLength());
        }
        benchmark::DoNotOptimize(back.items.data());
    }
    // The rate counts elements, not round trips: each iteration adds 10,000.
    state.SetItemsProcessed(state.iterations() * kElements);
}

void jsonRoundTrip(benchmark::State& state)
{
    // A copy, because json takes a non-const object while source() returns a const one. It is made
    // before the loop and so isn't timed.
    Root root = source();
    for (auto _ : state)
    {
        Vantu::JWriter writer;
        root.json(writer);
        std::string text;
        writer.toString(text, false);
        Vantu::JsonDocument doc;
        Vantu::parseJson(doc, text);
        Vantu::JReader reader(doc);
        Root back;
        back.json(reader);
        benchmark::DoNotOptimize(back.items.data());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}

void binaryRoundTrip(benchmark::State& state)
{
    Root root = source();
    for (auto _ : state)
    {
        Vantu::MemFile file(1 << 16);
        file.openForWrite(Vantu::FA_WRITE);
        Vantu::WriteBin::Serialize(file, root);
        // The reader is made after the write and works on the same in-memory file, so no disk
        // access enters the time.
        Vantu::FileReader reader(&file);
        Root back;
        Vantu::ReadBin::deserialize(reader, back);
        benchmark::DoNotOptimize(back.items.data());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}

void luaRoundTrip(benchmark::State& state)
{
    Root root = source();
    for (auto _ : state)
    {
        Vantu::WriteLua writer;
        writer.visitStruct(root, "root", nullptr);
        Root back;
        // The name given here must be the one passed to visitStruct above, since it is how the
        // reader finds the object in the text.
        Vantu::ReadLua::readObjectFromString(writer.getText().c_str(), back, "root", nullptr, false);
        benchmark::DoNotOptimize(back.items.data());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}

// The comma operator drops the result of addTarget and stores 0. The variable exists so that the
// call runs during static initialisation.
const int g_targets = (vantu_bench::addTarget("reflection_lua_roundtrip", 3.0), 0);

} // namespace

BENCHMARK(jsonRoundTrip)->Name("reflection_json_roundtrip:ours")->Unit(benchmark::kMillisecond);
// The same DOM function is registered once per form, so that each ours entry has a peer with the
// same name before the colon.
BENCHMARK(domRoundTrip)->Name("reflection_json_roundtrip:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(binaryRoundTrip)->Name("reflection_binary_roundtrip:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(domRoundTrip)->Name("reflection_binary_roundtrip:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(luaRoundTrip)->Name("reflection_lua_roundtrip:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(domRoundTrip)->Name("reflection_lua_roundtrip:peer")->Unit(benchmark::kMillisecond);
