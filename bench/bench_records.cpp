// Typed object pools against new/delete of the same type, from one thread: one object handed
// out and taken back, and 64 handed out then taken back newest first (a node's children).
// Then a 10,000-entry value set written to JSON text and read back, against the same values
// put into a RapidJSON document directly, written, parsed and read back into a vector.

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rd/Vars.h"
#include "rs/Pool.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// About the size of a small scene object.
struct Particle
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    float life = 1.0f;
    uint32_t color = 0xFFFFFFFFu;
    void* owner = nullptr;
    uint64_t uid = 0;
};

constexpr int kBatch = 64;
constexpr int kEntries = 10000;

void poolSingleOurs(benchmark::State& state)
{
    rs::Pool<Particle> pool;
    // The loop holds one object at a time, so a single preallocated one covers it.
    pool.preallocate(1);
    for (auto _ : state)
    {
        Particle* p = pool.alloc();
        benchmark::DoNotOptimize(p);
        pool.release(p);
    }
}

void poolSinglePeer(benchmark::State& state)
{
    for (auto _ : state)
    {
        Particle* p = new Particle();
        // Handing the pointer to DoNotOptimize makes it escape. Without that the compiler may
        // remove a matching new and delete altogether, and the loop would time nothing.
        benchmark::DoNotOptimize(p);
        delete p;
    }
}

void poolBatchOurs(benchmark::State& state)
{
    rs::Pool<Particle> pool;
    pool.preallocate(kBatch);
    Particle* held[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            held[i] = pool.alloc();
        benchmark::DoNotOptimize(held);
        // The test reads i before it is decremented, so the body sees 63 down to 0 and the loop
        // ends without touching held[-1]. The object handed out last goes back first.
        for (int i = kBatch; i-- > 0;)
            pool.release(held[i]);
    }
}

void poolBatchPeer(benchmark::State& state)
{
    Particle* held[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            held[i] = new Particle();
        benchmark::DoNotOptimize(held);
        for (int i = kBatch; i-- > 0;)
            delete held[i];
    }
}

std::string keyOf(int i)
{
    char key[16];
    // Zero padding makes text order equal number order: 7 gives k00007 and 9999 gives k09999. With
    // indices below 10,000 the six characters and the terminator fit the 16 bytes.
    snprintf(key, sizeof(key), "k%05d", i);
    return key;
}

void varsJsonOurs(benchmark::State& state)
{
    rd::Vars vars;
    // Built in key order, so every insertion lands at the end of the chain.
    for (int i = 0; i < kEntries; ++i)
        vars.addAnon(rd::Anon::makeFloat(static_cast<float>(i) * 0.5f, keyOf(i).c_str()));
    size_t bytes = 0;
    for (auto _ : state)
    {
        Vantu::JWriter writer;
        vars.serialize(writer, "vars");
        std::string text;
        writer.toString(text, false);
        bytes = text.size();
        Vantu::JsonDocument doc;
        Vantu::parseJson(doc, text);
        Vantu::JReader reader(doc);
        // A fresh set for each pass, so reading starts from empty and the cost of destroying
        // 10,000 entries is part of the measured time.
        rd::Vars back;
        back.serialize(reader, "vars");
        benchmark::DoNotOptimize(back.head);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void varsJsonPeer(benchmark::State& state)
{
    std::vector<std::pair<std::string, float>> values;
    for (int i = 0; i < kEntries; ++i)
        values.emplace_back(keyOf(i), static_cast<float>(i) * 0.5f);
    for (auto _ : state)
    {
        rapidjson::Document doc;
        doc.SetObject();
        auto& alloc = doc.GetAllocator();
        rapidjson::Value head(rapidjson::kArrayType);
        for (const auto& [key, value] : values)
        {
            rapidjson::Value node(rapidjson::kObjectType);
            // The literal member names are stored by reference, but the key is copied into the
            // document's allocator, which has to outlive the node.
            node.AddMember("name", rapidjson::Value(key.c_str(), alloc), alloc);
            node.AddMember("type", 1, alloc);
            node.AddMember("szBytes", 0, alloc);
            // Widening a float to double is exact, so casting back after the parse gives the
            // stored value again.
            node.AddMember("val", static_cast<double>(value), alloc);
            // PushBack moves the node into the array and leaves it null, which is why a new one is
            // made for each value.
            head.PushBack(node, alloc);
        }
        rapidjson::Value vars(rapidjson::kObjectType);
        vars.AddMember("hasData", true, alloc);
        // This also moves: head must be filled before this line, as it is null afterwards.
        vars.AddMember("head", head, alloc);
        doc.AddMember("vars", vars, alloc);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        rapidjson::Document again;
        again.Parse<rapidjson::kParseIterativeFlag>(buffer.GetString(), buffer.GetSize());
        std::vector<std::pair<std::string, float>> back;
        // The names looked up here must match those written above, since RapidJSON asserts on a
        // missing member. Of the four members of a node, type and szBytes are written and parsed
        // but not copied back.
        for (const auto& node : again["vars"]["head"].GetArray())
            back.emplace_back(node["name"].GetString(), static_cast<float>(node["val"].GetDouble()));
        benchmark::DoNotOptimize(back.data());
    }
}

} // namespace

BENCHMARK(poolSingleOurs)->Name("Pool/getRelease/1:ours");
BENCHMARK(poolSinglePeer)->Name("Pool/getRelease/1:peer");
BENCHMARK(poolBatchOurs)->Name("Pool/getRelease/64:ours");
BENCHMARK(poolBatchPeer)->Name("Pool/getRelease/64:peer");
BENCHMARK(varsJsonOurs)->Name("Vars/jsonRoundTrip/10000:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(varsJsonPeer)->Name("Vars/jsonRoundTrip/10000:peer")->Unit(benchmark::kMillisecond);
