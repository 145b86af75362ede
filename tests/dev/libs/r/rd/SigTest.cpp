// Signals: handler order, one-shot handlers, removal by pointer and by name, and every change a
// callback can make to its own signal while it triggers (run under AddressSanitizer: no freed
// handler is called and none twice).

#include "rd/Sig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rd::Sig;
using rd::SignalHandler;

TEST(SigTest, Semantics)
{
    Sig s;
    std::string log;
    // Registered first but logged after p1, x1 and x2: one-shots run once the persistent handlers
    // are done, in their own order of registration.
    s.addOnce([&] { log += "o1 "; });
    s.add([&] { log += "p1 "; });
    SignalHandler* named = s.add("x", [&] { log += "x1 "; });
    s.add("x", [&] { log += "x2 "; });
    s.addOnce([&] { log += "o2 "; });
    s.trigger();
    EXPECT_EQ(log, "p1 x1 x2 o1 o2 ");
    log.clear();
    s.trigger();
    EXPECT_EQ(log, "p1 x1 x2 ");
    EXPECT_EQ(s.triggerCount, 2);

    s.remove("x");
    log.clear();
    s.trigger();
    EXPECT_EQ(log, "p1 x2 ") << "only the first of that name";
    (void)named;

    SignalHandler stranger;
    s.remove(&stranger); // of no list: nothing
    s.remove(static_cast<SignalHandler*>(nullptr));
    EXPECT_EQ(s.handlers.size(), 2u);

    s.addOnce([&] { log += "once "; });
    s.add([] {});
    s.add(Sig::Callback()); // never called
    s.clear();
    log.clear();
    EXPECT_TRUE(s.trigger());
    EXPECT_EQ(log, "");
    // Four triggers in all, the last on an emptied signal: clear drops the handlers and leaves the
    // count.
    EXPECT_EQ(s.triggerCount, 4);
    EXPECT_FALSE(s.triggering);
}

TEST(SigTest, RemoveByNameFallsBackToOneShots)
{
    Sig s;
    int calls = 0;
    SignalHandler* once = s.addOnce([&] { ++calls; });
    once->name.set("tmp");
    s.remove("tmp");
    s.trigger();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(s.onceHandlers.empty());
}

// Each row changes the signal from inside a callback; the log says what ran, in which trigger.
TEST(SigTest, ChangesFromInsideACallback)
{
    struct Case
    {
        const char* what;
        // Fills the signal; may keep pointers in h.
        std::function<void(Sig& s, std::string& log, std::vector<SignalHandler*>& h)> fill;
        std::string expected; // two triggers, separated by "|"
    };
    const Case cases[] = {
        {"persistent removes itself",
         [](Sig& s, std::string& log, std::vector<SignalHandler*>& h) {
             // h is captured by reference and read only when the callback runs, by which time
             // push_back has stored the handler in h[0].
             h.push_back(s.add([&s, &log, &h] {
                 log += "a ";
                 s.remove(h[0]);
             }));
             s.add([&log] { log += "b "; });
         },
         "a b |b "},
        {"persistent removes the next one",
         [](Sig& s, std::string& log, std::vector<SignalHandler*>& h) {
             // h[0] is the handler registered next, filled in below. It is removed before its
             // turn, so b must be missing from the first trigger already.
             s.add([&s, &log, &h] {
                 log += "a ";
                 s.remove(h[0]);
             });
             h.push_back(s.add([&log] { log += "b "; }));
         },
         "a |a "},
        {"persistent adds a persistent one",
         [](Sig& s, std::string& log, std::vector<SignalHandler*>&) {
             // The addition takes effect from the next trigger: the first logs only a, the second
             // runs one n and adds another that would first run in a third.
             s.add([&s, &log] {
                 log += "a ";
                 s.add([&log] { log += "n "; });
             });
         },
         "a |a n "},
        {"persistent adds a one-shot (runs now)",
         [](Sig& s, std::string& log, std::vector<SignalHandler*>&) {
             // One-shots run after the persistent walk, so one added during that walk still
             // belongs to the same trigger, and each trigger adds a fresh one.
             s.add([&s, &log] {
                 log += "a ";
                 s.addOnce([&log] { log += "o "; });
             });
         },
         "a o |a o "},
        {"one-shot re-arms itself (runs next time)",
         [](Sig& s, std::string& log, std::vector<SignalHandler*>&) {
             // A named functor, because the callback has to register a copy of itself, which a
             // plain lambda cannot easily do.
             struct Rearm
             {
                 Sig* sig;
                 std::string* out;
                 void operator()() const
                 {
                     *out += "o ";
                     // The copy must wait for the next trigger; run in the same one, it would
                     // re-arm without end.
                     sig->addOnce(*this);
                 }
             };
             s.addOnce(Rearm{&s, &log});
         },
         "o |o "},
        {"one-shot removes a later one-shot",
         [](Sig& s, std::string& log, std::vector<SignalHandler*>& h) {
             s.addOnce([&s, &log, &h] {
                 log += "o1 ";
                 s.remove(h[0]);
             });
             h.push_back(s.addOnce([&log] { log += "o2 "; }));
         },
         "o1 |"},
        {"clear from a callback",
         [](Sig& s, std::string& log, std::vector<SignalHandler*>&) {
             s.add([&s, &log] {
                 log += "a ";
                 s.clear();
             });
             s.add([&log] { log += "b "; });
             s.addOnce([&log] { log += "o "; });
         },
         "a |"},
        {"nested trigger",
         [](Sig& s, std::string& log, std::vector<SignalHandler*>&) {
             // Limits nesting to one level: the outer call sees 0 and triggers again, the inner
             // sees 1 and does not. The two decrements bring it back to 0, so the second trigger
             // nests too. The one-shot is logged once although two triggers are active.
             auto depth = std::make_shared<int>(0);
             s.add([&s, &log, depth] {
                 log += "a ";
                 if ((*depth)++ == 0)
                     s.trigger();
                 --*depth;
             });
             s.addOnce([&log] { log += "o "; });
         },
         "a a o |a a "},
    };
    for (const Case& c : cases)
    {
        Sig s;
        std::string log;
        std::vector<SignalHandler*> h;
        c.fill(s, log, h);
        s.trigger();
        log += "|";
        s.trigger();
        EXPECT_EQ(log, c.expected) << c.what;
        EXPECT_FALSE(s.triggering) << c.what;
    }
}

TEST(SigTest, OwnerDestroyedByItsOwnCallback)
{
    struct Owner
    {
        Sig sig;
    };
    // 0 deletes the owner from a persistent handler, 1 from a one-shot, 2 from a persistent
    // handler that has first changed the list being walked.
    for (int which = 0; which < 3; ++which)
    {
        auto* owner = new Owner();
        std::string log;
        if (which == 0)
            owner->sig.add([&] {
                log += "a ";
                delete owner;
            });
        else if (which == 1)
            owner->sig.addOnce([&] {
                log += "o ";
                delete owner;
            });
        else
            owner->sig.add([&] {
                log += "n ";
                owner->sig.add([] {});
                owner->sig.remove(owner->sig.handlers.front());
                delete owner;
            });
        owner->sig.add([&] { log += "after "; });
        // In case 1 the persistent handler runs before the one-shot deletes the owner, giving
        // "after o ", so only once-after is searched for there. In the other cases a search for
        // after also finds once-after.
        owner->sig.addOnce([&] { log += "once-after "; });
        // False tells the caller that the signal was destroyed during the trigger and must not be
        // touched again; a surviving one returns true, as in Semantics.
        EXPECT_FALSE(owner->sig.trigger()) << which;
        // Nothing registered after the deleting handler runs (the one-shot step comes after the
        // persistent one).
        EXPECT_EQ(log.find(which == 1 ? "once-after" : "after"), std::string::npos) << which << ": " << log;
    }
}

TEST(SigTest, ResizeSignalCarriesItsArgument)
{
    rd::SigOf<const Vantu::Vector2&> s;
    Vantu::Vector2 got;
    s.add([&](const Vantu::Vector2& v) { got = v; });
    // The vector is a temporary that is gone after this statement, so the callback copies it into
    // got instead of keeping the reference.
    s.trigger(Vantu::Vector2(3, 4));
    EXPECT_EQ(got.x, 3);
    EXPECT_EQ(got.y, 4);
}

} // namespace
