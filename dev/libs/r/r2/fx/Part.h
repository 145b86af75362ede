#pragma once
// A particle: an agent that moves one node with frame-based physics (velocity with per-axis
// friction and gravity, an optional bounce on a ground line, rotation and scale speeds, an alpha
// rising to a cap), lives a number of frames, fades out, and then destroys its node and itself.
// Values count per frame at the framework clock's nominal rate.
//
// The particle holds its node until it dies: deleting a particle destroys the node it still
// holds, and a node destroyed by someone else first is forgotten, and the particle dies.

#include "engine_cpp/1-memory/HeldFn.h"
#include "r2/Bounds.h"
#include "rd/Agent.h"
#include "rd/Sig.h"
#include "rs/EndMark.h"

#include <functional>

namespace r2 {
class Node;
}

namespace r2::fx {

class Part : public rd::Agent
{
public:
    using Callback = Vantu::HeldFn<void(Part&)>;

    Part(Node* node, rd::AgentList* list);
    ~Part() override;

    void update(double dt) override;
    void destroy() override;
    void im() override;

    // Negative values become 0.
    void setLife(float frames);
    // The node waits hidden while the delay runs.
    void setDelay(float frames);
    Vantu::Vector2 getPos() const { return {x, y}; }
    void syncNode();
    void kill();

    Node* node = nullptr;
    float x = 0.0f;
    float y = 0.0f;
    float alpha = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    float dAlpha = 0.0f;
    float dScale = 0.0f;
    float dScaleX = 0.0f;
    float dScaleY = 0.0f;
    float scaleFrict = 1.0f;
    float dRotation = 0.0f;
    float frictX = 1.0f;
    float frictY = 1.0f;
    float gx = 0.0f;
    float gy = 0.0f;
    float bounce = 0.85f;
    bool killAtLifeEnd = false;
    bool killOutside = false;
    bool bounceOnGround = false;
    bool dead = false;
    Bounds bounds;
    float groundY = 0.0f;
    float fadeOut = 0.1f;
    float age = 0.0f;
    float maxAlpha = 1.0f;
    Callback onStart;
    Callback onBounce;
    Callback onUpdate;
    Callback onEnd;
    float life = 30.0f;
    float maxLife = 30.0f;
    float delay = 0.0f;

private:
    // The physics of one step of k frames; whether the particle died in it (or was deleted by a
    // callback: then scope has ended and nothing of it may be touched).
    bool step(double k, const rs::EndMark::Scope& scope);
    void watchNode();
    void releaseNode(bool destroyIt);

    rd::SignalHandler* m_nodeWatch = nullptr;
    // Ended by the destructor: a callback of a step may delete the particle.
    rs::EndMark m_end;
};

} // namespace r2::fx
