/*
 * Advances one particle per update: the time step becomes a count of frames, the delay runs down,
 * then one physics step moves position, speed, scale and alpha, and the outcome is written to the
 * node. Callbacks run in the middle of the step and may delete the particle, so after each one the
 * scope is asked before any member is touched. Node and particle can each end first; a watcher on
 * the node and releaseNode keep either from destroying the other twice.
 */
#include "r2/fx/Part.h"

#include "r2/Im.h"
#include "r2/Node.h"
#include "rs/Timer.h"

#include <imgui.h>

#include <cmath>

namespace r2::fx {

Part::Part(Node* n, rd::AgentList* list) : rd::Agent(list), node(n)
{
    if (node)
    {
        // The particle starts from the node's placement; from then on syncNode overwrites the
        // node's position and alpha with the particle's.
        x = static_cast<float>(node->x);
        y = static_cast<float>(node->y);
        alpha = static_cast<float>(node->alpha);
        watchNode();
    }
    deleteSelf = true;
}

Part::~Part()
{
    // Comes first, so that a step still running further up the stack learns that the particle is
    // gone.
    m_end.end();
    // Whoever deletes a living particle also ends its node.
    releaseNode(true);
    onStart = nullptr;
    onBounce = nullptr;
    onUpdate = nullptr;
    onEnd = nullptr;
}

void Part::watchNode()
{
    m_nodeWatch = node->onDestroy.addWatcher([this]() {
        // The node ends first: forget it, and die with it.
        m_nodeWatch = nullptr;
        node = nullptr;
        if (!dead)
        {
            dead = true;
            alpha = 0.0f;
            life = 0.0f;
            // The base version is enough, as the node is already forgotten and must not be
            // destroyed again.
            rd::Agent::destroy();
        }
    });
}

void Part::releaseNode(bool destroyIt)
{
    Node* n = node;
    if (!n)
        return;
    // The pointer and the watcher go before the node is destroyed, so its onDestroy cannot come
    // back into this particle.
    node = nullptr;
    if (m_nodeWatch)
    {
        n->onDestroy.remove(m_nodeWatch);
        m_nodeWatch = nullptr;
    }
    if (destroyIt)
        n->destroy();
}

void Part::setLife(float frames)
{
    life = maxLife = frames < 0.0f ? 0.0f : frames;
}

void Part::setDelay(float frames)
{
    delay = frames;
    if (node)
        node->visible = frames <= 0.0f;
}

void Part::syncNode()
{
    if (!node)
        return;
    node->x = x;
    node->y = y;
    node->alpha = alpha;
}

void Part::kill()
{
    // Set before the teardown, so an update that still reaches this particle takes no further
    // step.
    dead = true;
    alpha = 0.0f;
    life = 0.0f;
    destroy();
}

void Part::destroy()
{
    releaseNode(true);
    rd::Agent::destroy();
}

bool Part::step(double k, const rs::EndMark::Scope& scope)
{
    if (onStart)
    {
        // Moved to a local so that it runs once, and so that the callable outlives the particle if
        // it deletes it.
        Callback start = std::move(onStart);
        onStart = nullptr;
        start(*this);
        if (scope.ended())
            return true;
    }
    // Gravity is added first, then friction acts on the sum. With k = 2, dx = 10, gx = 1 and
    // frictX = 0.5 the speed becomes 0.25 * 12 = 3, and x then moves by 6.
    dx = static_cast<float>(std::pow(static_cast<double>(frictX), k) * static_cast<float>(gx * k + dx));
    dy = static_cast<float>(std::pow(static_cast<double>(frictY), k) * static_cast<float>(gy * k + dy));
    x = static_cast<float>(dx * k + x);
    y = static_cast<float>(dy * k + y);
    // Only a particle moving towards larger y bounces. At the default bounce of 0.85 a dy of 4
    // becomes -3.4, and y is put one unit short of the line.
    if (bounceOnGround && dy > 0.0f && y >= groundY)
    {
        dy = -dy * bounce;
        y = groundY - 1.0f;
        if (onBounce)
        {
            onBounce(*this);
            if (scope.ended())
                return true;
        }
    }
    // Tested again because a callback above may have released the node.
    if (node)
    {
        node->rotation += dRotation * k;
        node->scaleX += (dScale + dScaleX) * k;
        node->scaleY += (dScale + dScaleY) * k;
        // This friction multiplies the scale itself, not the scale speed: a value of 0.5 halves
        // the node's scale per frame.
        const double f = std::pow(static_cast<double>(scaleFrict), k);
        node->scaleX *= f;
        node->scaleY *= f;
        node->trsDirty = true;
    }
    if (life > 0.0f && dAlpha != 0.0f)
    {
        alpha = static_cast<float>(dAlpha * k + alpha);
        if (alpha > maxAlpha)
        {
            // Reaching the cap ends the rise for good, so the fade at the end of life is not
            // worked against.
            dAlpha = 0.0f;
            alpha = maxAlpha;
        }
    }
    life = static_cast<float>(life - k);
    bool dies = false;
    if (life <= 0.0f)
    {
        alpha -= fadeOut;
        dies = alpha <= 0.0f || killAtLifeEnd || (killOutside && !bounds.contains(x, y));
    }
    if (!dies)
    {
        if (onUpdate)
        {
            onUpdate(*this);
            if (scope.ended())
                return true;
        }
        // Counted after onUpdate, which therefore sees the age before this step.
        age = static_cast<float>(age + k);
        return false;
    }
    if (onEnd)
    {
        Callback end = std::move(onEnd);
        onEnd = nullptr;
        end(*this);
        if (scope.ended())
            return true;
    }
    alpha = 0.0f;
    life = 0.0f;
    dead = true;
    age = static_cast<float>(age + k);
    return true;
}

void Part::update(double dt)
{
    // At a rate of 60, a dt of 1/60 second is one frame.
    const double k = dt * rs::Timer::fps;
    // A delay of 5 at k = 2 goes 3, 1, -1, and the third update takes the first step.
    delay = static_cast<float>(delay - k);
    if (node)
        node->visible = delay <= 0.0f;
    bool died = false;
    if (delay <= 0.0f && !dead)
    {
        const rs::EndMark::Scope scope(m_end);
        died = step(k, scope);
        // The particle may be deleted here, so even syncNode would be too much.
        if (scope.ended())
            return;
    }
    // The last state reaches the node before destroy lets go of it.
    syncNode();
    if (died)
        destroy();
}

void Part::im()
{
    ImGui::Text("%s: %.3f", "x", x);
    ImGui::Text("%s: %.3f", "y", y);
    ImGui::Text("%s: %.3f", "dx", dx);
    ImGui::Text("%s: %.3f", "dy", dy);
    ImGui::Text("%s: %.3f", "alpha", alpha);
    ImGui::Text("%s: %.3f", "life", life);
    ImGui::Text("%s: %.3f", "maxLife", maxLife);
    if (node)
    {
        ImGui::Text("%s: %s", "visible", node->visible ? "true" : "false");
        im::NodeField("spr", node);
        im::NodeField("parent", node->parent);
    }
    else
        ImGui::TextUnformatted("no sprite ?");
}

} // namespace r2::fx
