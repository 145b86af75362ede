#pragma once
// An agent that watches one file below the data folder and calls its callback whenever the
// file's last-write time changes. It polls from the prioritised processes, at most once per
// 0.1 seconds of frame time; a file that cannot be read has the stamp -1, so creating or
// deleting it counts as a change.
//
// Polling, not change notification: one stat every 0.1 seconds is all this costs, and it sees
// changes made through links, network folders and editors that replace the file.

#include "engine_cpp/1-memory/HeldFn.h"
#include "rd/Agent.h"
#include "rs/EndMark.h"

#include <cstdint>
#include <functional>
#include <string>

namespace rs {

class FileHost : public rd::Agent
{
public:
    using Callback = Vantu::HeldFn<void(const char* path)>;

    static constexpr double kPollInterval = 0.1;

    // With loadNow the callback runs once at once (reloadCount 1).
    FileHost(const char* path, Callback callback, bool loadNow);
    // Leaves the prioritised processes.
    ~FileHost() override;

    // A host that has read the file once, registered in the prioritised processes; its owner
    // deletes it.
    static FileHost* create(const char* path, Callback callback);

    void update(double dt) override;
    // Runs the callback now and takes the new stamp, which it returns (the invalid stamp when
    // the callback deleted the host).
    int64_t reload();

    double countdown = 0.0;
    int64_t lastWriteTime = 0;
    std::string path;
    std::string fullPath;
    Callback callback;
    int reloadCount = 0;

private:
    int64_t queryStamp() const;
    // Runs the set callback; false when it deleted the host.
    bool runCallback();

    // Ended by the destructor: a callback that deletes its own host ends the step there.
    EndMark m_end;
};

} // namespace rs
