#pragma once
// A result that arrives later: settled once by resolve or reject with a value of any type.
// Callbacks attached before settlement wait for it; attached after, they run at once. Each
// callback gets a copy of the stored value and returns its replacement, so callbacks chain
// transformations of one value.
//
// Lifetime: heap objects, owned by their creator until track or autoReleased hands them to the
// release list; the "Promise GC" agent on rs::exitFrameProcesses then deletes them once they
// have settled (a pending one waits on the list, so whoever settles it later never writes to
// freed memory). A promise deleted by another path leaves the list. Main thread only.
//
// A callback that throws a std::any is caught where noted below (the value becomes a rejection
// or is dropped); anything else is left to the caller. A callback may delete its promise: the
// walk stops there, nothing of the promise is touched again, and the operation that ran the
// callback returns nullptr instead of the promise.

#include <any>
#include <functional>
#include <memory>
#include <vector>

namespace rd {

class Promise
{
public:
    using Callback = std::function<std::any(Promise*, std::any)>;

    // The first promise of the process (and the first after the frame lists were cleared)
    // puts the collector on the exit-frame list.
    Promise();
    virtual ~Promise();
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    static Promise* create();
    static Promise* getSuccess(std::any value);
    static Promise* getFailure(std::any value);

    // Not guarded: settling a settled promise switches to the new state and value. A success
    // callback throwing a std::any turns resolve into reject with that value; a finally
    // callback throwing one stops the finally walk and keeps that list.
    Promise* resolve(std::any value);
    Promise* reject(std::any value);
    Promise* then(Callback onSuccess, Callback onFailure);
    Promise* then(Callback onSuccess);
    // Runs at once when rejected and also waits for a later rejection.
    Promise* fail(Callback onFailure);
    Promise* finally(Callback callback);
    bool isSettled() const { return resolved || rejected; }

    // Onto the release list as soon as it has settled (at once when it has already).
    Promise* autoReleased();
    // Onto the release list (once); deleted by the first collection after it has settled.
    static Promise* track(Promise* promise);
    // Flags, success and failure callbacks and both values cleared; finally callbacks and
    // autoRelease kept.
    Promise* reset();

    // Deletes every settled promise of the release list, also those put there meanwhile.
    static void collect();
    // The release list, which owns what it holds.
    static std::vector<Promise*>& releaseList();
    static bool isTracked(const Promise* promise);

    bool autoRelease = false;
    std::vector<Callback> successCallbacks;
    std::vector<Callback> failureCallbacks;
    std::vector<Callback> finallyCallbacks;
    std::any successValue;
    std::any failureValue;
    bool resolved = false;
    bool rejected = false;

private:
    // value = the callback's answer; false (value untouched) when it deleted the promise.
    bool call(const Callback& callback, std::any& value);
    // value = each callback of the list, in order; a thrown std::any propagates. False when a
    // callback deleted the promise.
    bool runChain(std::vector<Callback>& list, std::any& value);
    // The finally walk: a thrown std::any is dropped and the list kept for a later settlement.
    bool runFinally(std::any& value);
    static void ensureCollector();

    // Expires with the promise: a callback's walk stops when it has.
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

} // namespace rd
