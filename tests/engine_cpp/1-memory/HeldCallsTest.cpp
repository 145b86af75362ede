// Vantu::HeldFn and Vantu::HeldList under callees that change what holds them while they run:
// each closure reads its own captures after the change, so a closure freed under itself is a use
// after free under the sanitizers, and each case checks what the holder keeps afterwards.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-memory/HeldList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace held_calls_test {

using Vantu::HeldFn;
using Vantu::HeldList;

// Counts the closures alive; a closure's captured text is read after the callee's action.
struct Alive
{
    explicit Alive(int* count) : count(count) { ++*count; }
    Alive(const Alive& o) : count(o.count), copies(o.copies) { ++*count, ++*copies; }
    Alive(Alive&& o) noexcept : count(o.count), copies(o.copies) { ++*count; }
    ~Alive() { --*count; }
    int* count;
    std::shared_ptr<int> copies = std::make_shared<int>(0);
};

struct Owner
{
    HeldFn<void(int)> hook;
};

struct FnCase
{
    const char* label;
    // What the running callable does to its member (or its owner), given the owner.
    std::function<void(std::unique_ptr<Owner>&)> action;
    // What the member holds afterwards: -1 empty, 0 the callable that ran, 1 the replacement.
    int holds;
    bool ownerGone;
};

TEST(HeldFnTest, CalleeChangesItsMember)
{
    const FnCase cases[] = {
        {"nothing", [](std::unique_ptr<Owner>&) {}, 0, false},
        {"replace self", [](std::unique_ptr<Owner>& o) { o->hook = [](int v) { EXPECT_EQ(v, 2); }; }, 1, false},
        {"clear self", [](std::unique_ptr<Owner>& o) { o->hook = nullptr; }, -1, false},
        {"replace then clear", [](std::unique_ptr<Owner>& o) { o->hook = [](int) {}, o->hook = nullptr; }, -1, false},
        {"destroy the owner", [](std::unique_ptr<Owner>& o) { o.reset(); }, -1, true},
        {"replace, then destroy the owner",
         [](std::unique_ptr<Owner>& o) {
             o->hook = [](int) {};
             o.reset();
         },
         -1, true},
        {"move the owner's member away",
         [](std::unique_ptr<Owner>& o) {
             auto moved = std::make_unique<Owner>();
             moved->hook = std::move(o->hook);
             o = std::move(moved); // the old owner goes; the member lives on in the new one
         },
         0, false},
    };
    for (const FnCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        int alive = 0;
        auto owner = std::make_unique<Owner>();
        std::string seen;
        {
            Alive mine(&alive);
            owner->hook = [&, mine, text = std::string("the running closure's own text")](int v) {
                EXPECT_EQ(v, 1);
                c.action(owner);
                seen = text; // read after the action: freed here would be a use after free
                EXPECT_GE(*mine.count, 1);
            };
        }
        ASSERT_EQ(alive, 1);
        owner->hook(1);
        EXPECT_EQ(seen, "the running closure's own text");
        EXPECT_EQ(owner == nullptr, c.ownerGone);
        if (c.ownerGone)
        {
            EXPECT_EQ(alive, 0) << "the callable that ran is destroyed once it returned";
            continue;
        }
        EXPECT_EQ(static_cast<bool>(owner->hook), c.holds >= 0);
        EXPECT_EQ(alive, c.holds == 0 ? 1 : 0);
        if (c.holds == 1)
            owner->hook(2);
    }
}

TEST(HeldFnTest, ReadsAsHeldAndReentersWhileRunning)
{
    Owner o;
    int depth = 0, calls = 0;
    bool heldInside = false;
    o.hook = [&](int n) {
        ++calls;
        heldInside = static_cast<bool>(o.hook) && o.hook.running();
        if (n > 0)
        {
            ++depth;
            o.hook(n - 1); // reaches the running callable
        }
    };
    o.hook(3);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(depth, 3);
    EXPECT_TRUE(heldInside);
    EXPECT_FALSE(o.hook.running());

    // Replaced, then re-entered: the nested call runs the replacement, which the member keeps.
    std::vector<std::string> order;
    o.hook = [&](int) {
        order.push_back("first");
        o.hook = [&](int) { order.push_back("second"); };
        o.hook(0);
        order.push_back("first again");
    };
    o.hook(0);
    o.hook(0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first again", "second"}));

    // Cleared, then called from inside: as an empty std::function does.
    o.hook = [&](int) {
        o.hook = nullptr;
        EXPECT_THROW(o.hook(0), std::bad_function_call);
    };
    o.hook(0);
    EXPECT_FALSE(o.hook);
}

TEST(HeldFnTest, CallsMoveAndNeverCopy)
{
    int alive = 0;
    Owner o;
    int count = 0;
    std::shared_ptr<int> copies;
    {
        Alive mine(&alive);
        copies = mine.copies;
        o.hook = [mine, n = 0, &count](int) mutable { count = ++n; };
    }
    for (int i = 0; i < 5; ++i)
        o.hook(i);
    EXPECT_EQ(count, 5) << "a mutable closure keeps its state from call to call";
    EXPECT_EQ(*copies, 1) << "captured once, then only moved";
    HeldFn<void(int)> copy = o.hook;
    copy(0);
    EXPECT_EQ(count, 6) << "a copy starts from the state it was copied with";
    o.hook(0);
    EXPECT_EQ(count, 6) << "and the two go on apart";
    EXPECT_EQ(alive, 2);

    // A member that moves while it runs (its owner's vector grows) gets its callable back there.
    std::vector<Owner> owners(1);
    owners[0].hook = [&](int) {
        owners.resize(64);
        owners.shrink_to_fit();
    };
    owners[0].hook(0);
    EXPECT_TRUE(owners[0].hook);
    EXPECT_FALSE(owners[1].hook);

    // A throwing callable is back in its member.
    o.hook = [](int) { throw std::runtime_error("callee"); };
    EXPECT_THROW(o.hook(0), std::runtime_error);
    EXPECT_TRUE(o.hook);
    EXPECT_FALSE(o.hook.running());

    HeldFn<int(int)> twice = [](int v) { return v * 2; };
    EXPECT_EQ(twice(21), 42);
    EXPECT_TRUE(twice != nullptr);
    twice = nullptr;
    EXPECT_TRUE(twice == nullptr);
}

// ---- Lists --------------------------------------------------------------------------------

struct Holder
{
    HeldList<void(int)> list;
};

struct ListCase
{
    const char* label;
    // What entry "b" (the second of a, b, c) does to the list during the first walk.
    std::function<void(std::unique_ptr<Holder>&, std::vector<std::string>&)> action;
    const char* firstWalk;
    const char* secondWalk; // nullptr when the list is gone
};

TEST(HeldListTest, EntryChangesItsList)
{
    const ListCase cases[] = {
        {"nothing", [](auto&, auto&) {}, "abc", "abc"},
        {"erase self", [](auto& h, auto&) { h->list.erase(h->list.begin() + 1); }, "abc", "ac"},
        {"erase the next entry", [](auto& h, auto&) { h->list.erase(h->list.begin() + 2); }, "ab", "ab"},
        {"erase the one before", [](auto& h, auto&) { h->list.erase(h->list.begin()); }, "abc", "bc"},
        {"add an entry", [](auto& h, auto& seen) { h->list.push_back([&seen](int) { seen.back() += "d"; }); }, "abc",
         "abcd"},
        {"add at the front", [](auto& h, auto& seen) { h->list.push_front([&seen](int) { seen.back() += "z"; }); },
         "abc", "zabc"},
        {"clear the list", [](auto& h, auto&) { h->list.clear(); }, "ab", ""},
        {"destroy the holder", [](auto& h, auto&) { h.reset(); }, "ab", nullptr},
        {"replace self", [](auto& h, auto& seen) { h->list[1] = [&seen](int) { seen.back() += "B"; }; }, "abc", "aBc"},
        {"clear self", [](auto& h, auto&) { h->list[1] = nullptr; }, "abc", "ac"},
        {"grow past its storage",
         [](auto& h, auto&) {
             for (int i = 0; i < 100; ++i)
                 h->list.push_back([](int) {});
             for (int i = 0; i < 100; ++i)
                 h->list.pop_back();
         },
         "abc", "abc"},
        {"walk again from inside",
         [](auto& h, auto& seen) {
             seen.back() += "(";
             h->list.erase(h->list.begin()); // erased in the nested walk, freed after the outer one
             h->list(0);
             seen.back() += ")";
         },
         "ab(bc)c", "bc"},
    };
    for (const ListCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto holder = std::make_unique<Holder>();
        std::vector<std::string> seen(1);
        int nested = 0;
        for (const char* name : {"a", "b", "c"})
        {
            const std::string own = name;
            holder->list.push_back([&, own](int) {
                seen.back() += own;
                if (own == "b" && seen.size() == 1 && nested++ == 0)
                    c.action(holder, seen);
                EXPECT_EQ(own.size(), 1u); // the closure's captures after the action
            });
        }
        const bool alive = holder->list(0);
        EXPECT_EQ(seen[0], c.firstWalk);
        EXPECT_EQ(alive, c.secondWalk != nullptr);
        if (!c.secondWalk)
        {
            EXPECT_EQ(holder, nullptr);
            continue;
        }
        EXPECT_FALSE(holder->list.walking());
        seen.emplace_back();
        EXPECT_TRUE(holder->list(0));
        EXPECT_EQ(seen[1], c.secondWalk);
    }
}

TEST(HeldListTest, WalkStopsAndContainerOperations)
{
    HeldList<bool(int)> list;
    std::string seen;
    for (char name : std::string("abc"))
        list.push_back([&seen, name](int) {
            seen += name;
            return name != 'b';
        });
    // A visit that returns false stops the walk.
    EXPECT_TRUE(list.walk([](auto& f) { return f(0); }));
    EXPECT_EQ(seen, "ab");
    EXPECT_EQ(list.size(), 3u);
    EXPECT_FALSE(list.empty());

    // An entry is removed by the address push_back gave it.
    auto& added = list.push_back([](int) { return true; });
    EXPECT_TRUE(list.remove(&added));
    EXPECT_FALSE(list.remove(&added));
    int n = 0;
    for (auto& f : list)
        n += f ? 1 : 0;
    EXPECT_EQ(n, 3);
    list.erase(list.begin(), list.end());
    EXPECT_TRUE(list.empty());

    // A copy has its own entries; a move takes them.
    HeldList<void()> a;
    int calls = 0;
    a.push_back([&] { ++calls; });
    HeldList<void()> b = a;
    HeldList<void()> c = std::move(a);
    b();
    c();
    a();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(a.empty());
}

} // namespace held_calls_test
