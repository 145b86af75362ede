// The emitter node on the non-real-time runtime, through the process's audio manager: its
// position reaching its instance, panning, the fate of its instance when it ends (also inside
// callbacks and through the garbage service), instances the runtime already freed, and its record.
#include "dev/libs/r/rd/AudioManFixture.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "platform/fmod/Runtime.h"
#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "rd/AudioEmitter2D.h"
#include "rd/Garbage.h"
#include "support/ImGuiHeadless.h"

#include <cmath>
#include <functional>

using namespace vtest::audio;
using rd::AudioEmitter2D;
using rd::AudioMan;

namespace {

// Runs emitter nodes against the process's one audio manager and judges them both by the state of
// their event instance in the runtime and by the sound in the capture file. Tests step the nodes
// with update and the runtime with frames, so a moved node is heard only after both have run. The
// fixture starts the manager before a test and releases it afterwards. Reading the capture
// releases the manager as well, so it comes after the last frame a test needs. The marker,
// inspector and record tests look at drawings, input and JSON instead.
class AudioEmitter2DTest : public AudioManFixture
{
protected:
    void SetUp() override
    {
        AudioManFixture::SetUp();
        // The base set-up has to come first. A fatal failure on the next line keeps gtest from
        // running the test body, so the tests can count on a system.
        am().init();
        ASSERT_NE(am().system, nullptr);
    }

    void TearDown() override
    {
        // Nodes still waiting in the garbage are ended while the manager is there, since ending an
        // emitter deals with its instance.
        rd::Garbage::collect();
        AudioMan& m = am();
        m.release();
        // The manager is shared by the whole process, so listener settings left by one test would
        // reach the next.
        m.allow3dListener = false;
        m.listenerPos = m.listenerFwd = m.listenerUp = m.listenerVel = Vantu::Vector3(0.0f, 0.0f, 0.0f);
        AudioManFixture::TearDown();
    }

    // The emitter plays through the process's manager.
    static AudioMan& am() { return *AudioMan::getInstance(); }

    Capture emitterCapture()
    {
        // Released first so that the capture is finished when it is read. Nothing can play
        // afterwards, and TearDown releases a second time.
        am().release();
        return readCapture(m_capturePath);
    }

    static const FMOD_3D_ATTRIBUTES* attributesOf(FMOD::Studio::EventInstance* i)
    {
        // The public handle packs a slot and a generation. The result points into the runtime's
        // own record, or is null when the lookup fails, so the tests fetch it again after an
        // update.
        const plat::audio::HandleParts parts = plat::audio::unpackHandle(i);
        const plat::audio::InstanceRec* rec = plat::audio::runtime()->instances.get(parts.slot, parts.generation);
        return rec ? &rec->attributes : nullptr;
    }

    static int instanceCount(const char* path)
    {
        FMOD::Studio::EventDescription* d = nullptr;
        // Stays -1 when the path is unknown, which a test expecting 0 instances then reports as a
        // failure.
        int n = -1;
        if (am().getEventNoLog(path, &d) == FMOD_OK)
            d->getInstanceCount(&n);
        return n;
    }

    // RMS of the frames [from, to) of updates.
    static double window(const std::vector<float>& s, int from, int to)
    {
        // Bounds are counted in updates: window(s, 3, 7) covers updates 3, 4, 5 and 6.
        return rms(s, size_t(from) * kFramesPerUpdate, size_t(to) * kFramesPerUpdate);
    }
};

void expectVector(const FMOD_VECTOR& v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

} // namespace

TEST_F(AudioEmitter2DTest, ConstructionFacesTheListener)
{
    // The preset fills the listener's vectors, which the emitter takes over when it is
    // constructed, so it has to come first.
    am().applyListenerPreset(0);
    r2::Node root;
    auto* e = new AudioEmitter2D(&root);
    EXPECT_EQ(e->parent, &root);
    EXPECT_EQ(std::string(e->name.c_str()), "audio emitter#" + std::to_string(e->uid));
    const Vantu::Vector3 fwd = am().listenerFwd;
    // The emitter looks against the listener's forward, so the two face each other.
    EXPECT_FLOAT_EQ(e->direction.z, -fwd.z);
    EXPECT_FLOAT_EQ(e->up.y, am().listenerUp.y);
    EXPECT_EQ(e->getType(), r2::NT_AudioEmitter2D);

    // A listener still all zero gives zero vectors, pushed as they are, never as NaN.
    am().listenerFwd = am().listenerUp = Vantu::Vector3(0.0f, 0.0f, 0.0f);
    AudioEmitter2D zero;
    zero.setEvent(kSpatial, "fmod/Master");
    zero.play();
    ASSERT_NE(zero.instance, nullptr);
    const FMOD_3D_ATTRIBUTES* a = attributesOf(zero.instance);
    ASSERT_NE(a, nullptr);
    // Dividing a zero vector by its length would be 0 / 0, a NaN. The node's own vectors and those
    // that reached the instance are both checked.
    EXPECT_FALSE(std::isnan(zero.direction.x) || std::isnan(zero.up.z));
    EXPECT_FALSE(std::isnan(a->forward.x) || std::isnan(a->up.x));
}

TEST_F(AudioEmitter2DTest, PositionReachesTheInstanceAtEveryUpdate)
{
    am().applyListenerPreset(0);
    r2::Node root;
    auto* e = new AudioEmitter2D(&root);
    e->setEvent(kSpatial, "fmod/Master.bank");
    ASSERT_NE(e->description, nullptr);
    // Set before play and checked with no update in between, so play itself has to push the
    // attributes.
    e->setPos(5.0, -2.0, 1.0);
    e->velocity = {1.0f, 0.0f, 0.0f};
    // Length 3, so a vector pushed without being normalised would show as -3 in place of -1.
    e->up = {0.0f, -3.0f, 0.0f};
    e->play();
    ASSERT_TRUE(e->isPlaying());
    const FMOD_3D_ATTRIBUTES* a = attributesOf(e->instance);
    ASSERT_NE(a, nullptr);
    expectVector(a->position, 5.0f, -2.0f, 1.0f);
    expectVector(a->velocity, 1.0f, 0.0f, 0.0f);
    expectVector(a->up, 0.0f, -1.0f, 0.0f); // normalised in place
    EXPECT_FLOAT_EQ(e->up.y, -1.0f);

    // Moving the node moves the sound at its next update, through the scene's own walk.
    for (double px : {-7.0, 12.5, 0.0})
    {
        // The two-argument form also puts z back to 0, from the 1.0 set above.
        e->setPos(px, 3.0);
        root.update(0.01);
        a = attributesOf(e->instance);
        ASSERT_NE(a, nullptr);
        expectVector(a->position, float(px), 3.0f, 0.0f);
    }

    // 3D listening is off: the runtime's own listener hears it, facing as the game's y-down
    // space does, so +x is on the right and -x on the left.
    frames(1);
    e->setPos(5.0, 0.0);
    root.update(0.01);
    frames(6);
    e->setPos(-5.0, 0.0);
    root.update(0.01);
    frames(6);
    // After the first update, updates 1 to 6 play on the right and 7 to 12 on the left. The
    // windows 3 to 7 and 9 to 13, ends excluded, leave out the two updates that follow each move.
    const Capture c = emitterCapture();
    EXPECT_GT(window(c.right, 3, 7), 5 * window(c.left, 3, 7)) << "heard on the right at +x";
    EXPECT_GT(window(c.left, 9, 13), 5 * window(c.right, 9, 13)) << "heard on the left at -x";
}

TEST_F(AudioEmitter2DTest, PansRightAsItMovesToPlusX)
{
    AudioMan& m = am();
    // Here the manager's own listener, placed at the origin, decides what is heard, where the test
    // before relied on the runtime's.
    m.allow3dListener = true;
    m.listenerPos = {0.0f, 0.0f, 0.0f};
    m.applyListenerPreset(0);
    r2::Node root;
    auto* e = new AudioEmitter2D(&root);
    e->setEvent(kSpatial, "fmod/Master.bank");
    e->setPos(-5.0, 0.0);
    e->play();
    for (int i = 0; i < 6; ++i)
    {
        root.update(0.01);
        frames(1);
    }
    e->setPos(5.0, 0.0);
    for (int i = 0; i < 6; ++i)
    {
        root.update(0.01);
        frames(1);
    }
    // Updates 0 to 5 are at -5 and 6 to 11 at +5; both windows start two updates after the
    // position was set.
    const Capture c = emitterCapture();
    EXPECT_GT(window(c.left, 2, 6), 5 * window(c.right, 2, 6)) << "heard on the left at -x";
    EXPECT_GT(window(c.right, 8, 12), 5 * window(c.left, 8, 12)) << "heard on the right at +x";
}

TEST_F(AudioEmitter2DTest, EndingStopsALoopAndLetsAOneShotPlayOut)
{
    // How the emitter ends, each with a looping and a one-shot event.
    struct Way
    {
        const char* name;
        // The first argument receives the holder, the emitter's direct parent. The emitter can be
        // gone when this returns, so the checks afterwards use the saved handle and the parent.
        std::function<void(r2::Node& root, AudioEmitter2D* e)> end;
    };
    const Way ways[] = {
        {"delete", [](r2::Node&, AudioEmitter2D* e) { delete e; }},
        {"destroy", [](r2::Node&, AudioEmitter2D* e) { e->destroy(); }},
        {"by its own behaviour during update",
         [](r2::Node& root, AudioEmitter2D* e) {
             // The behaviour runs within the node's own update, so the node is destroyed while its
             // parent's walk is standing on it.
             e->bhv = [](r2::Node* n) { n->destroy(); };
             root.update(0.01);
         }},
        {"inside another node's destroy handler",
         [](r2::Node&, AudioEmitter2D* e) {
             auto* other = new r2::Node();
             // The emitter's end is nested in the destroy of a node it has no link to.
             other->onDestroy.add([e] { e->destroy(); });
             other->destroy();
         }},
        {"with its parent", [](r2::Node& root, AudioEmitter2D*) { root.destroyAllChildren(); }},
        {"through the garbage service",
         [](r2::Node&, AudioEmitter2D* e) {
             // Handed over as a plain node, so its end as an emitter has to work through the base
             // type. Collecting at once lets the checks below apply unchanged.
             rd::Garbage::trash(static_cast<r2::Node*>(e));
             rd::Garbage::collect();
         }},
    };
    for (const Way& way : ways)
    {
        for (const char* path : {kLoop, kTone})
        {
            SCOPED_TRACE(std::string(way.name) + " " + path);
            r2::Node root;
            r2::Node* holder = new r2::Node(&root);
            auto* e = new AudioEmitter2D(holder);
            e->setEvent(path, "fmod/Master.bank");
            e->play();
            ASSERT_TRUE(e->isPlaying());
            // Kept apart because the emitter cannot be asked once it has ended; the handle can
            // still answer isValid.
            FMOD::Studio::EventInstance* held = e->instance;
            frames(2);
            way.end(*holder, e);
            EXPECT_EQ(holder->nbChildren(), 0u);
            // Compares pointers, not text, which works because path was copied from kLoop itself.
            if (path == kLoop)
            {
                frames(2);
                EXPECT_FALSE(held->isValid()) << "the loop was stopped and freed";
            }
            else
            {
                frames(2);
                EXPECT_TRUE(am().isInstancePlaying(held)) << "the one-shot plays on";
                // With the 2 + 2 updates above this makes 16 since the start; the test on freed
                // instances finds the same event over after 14.
                frames(12);
                EXPECT_FALSE(held->isValid()) << "and is freed at its end";
            }
            // The description agrees that nothing is left, whichever way the emitter ended.
            EXPECT_EQ(instanceCount(path), 0);
        }
    }
}

TEST_F(AudioEmitter2DTest, DestroyedLoopFallsSilentInTheMix)
{
    auto* e = new AudioEmitter2D();
    e->setEvent(kLoop, "fmod/Master.bank");
    e->play();
    frames(5);
    delete e;
    frames(10);
    // Updates 0 to 4 have the emitter and 5 to 14 do not. The second window starts at 8, which
    // leaves three updates for the sound to die away.
    const Capture c = emitterCapture();
    EXPECT_GT(window(c.left, 1, 5), 0.05);
    EXPECT_LT(window(c.left, 8, 15), 1e-4) << "no voice plays on once its emitter is gone";
}

TEST_F(AudioEmitter2DTest, InstancesTheRuntimeFreedAreOnlyForgotten)
{
    // A one-shot that ended: isPlaying forgets it, and asks nothing more the next time.
    AudioEmitter2D tone;
    tone.setEvent(kTone, "fmod/Master.bank");
    tone.play();
    EXPECT_TRUE(tone.isPlaying()) << "playing at once (starting)";
    frames(14);
    EXPECT_FALSE(tone.isPlaying());
    EXPECT_EQ(tone.instance, nullptr);
    EXPECT_FALSE(tone.isPlaying());
    // The ended instance is freed by the runtime's own updates, so two more run before the count
    // is taken.
    frames(2);
    EXPECT_EQ(instanceCount(kTone), 0) << "the ended instance was released";

    // A loop whose instances were stopped and freed behind the emitter's back.
    auto* loop = new AudioEmitter2D();
    loop->setEvent(kLoop, "fmod/Master.bank");
    loop->play();
    FMOD::Studio::EventInstance* held = loop->instance;
    // Goes by event path through the manager, so the emitter is not told and keeps its handle.
    am().stopAll(kLoop);
    frames(2);
    ASSERT_FALSE(held->isValid());
    // The update notices the dead handle and drops it but does not start the loop again; that
    // takes a new play.
    loop->update(0.01);
    EXPECT_EQ(loop->instance, nullptr);
    loop->play();
    EXPECT_TRUE(loop->isPlaying()) << "playing again starts a new instance";
    am().stopAll(kLoop);
    frames(2);
    delete loop; // holds a freed handle: nothing is called on it

    // An emitter that outlives the runtime.
    auto* late = new AudioEmitter2D();
    late->setEvent(kLoop, "fmod/Master.bank");
    late->play();
    // The emitter still holds a handle when the runtime goes, so isPlaying and the destructor both
    // have to manage without one.
    am().release();
    EXPECT_FALSE(late->isPlaying());
    delete late;
}

TEST_F(AudioEmitter2DTest, PlayRestartsAndStopFadesOut)
{
    AudioEmitter2D e;
    // The event is not found: play leaves its reason in status and no instance, and a later play
    // that works clears the text again.
    e.setEvent("event:/sfx/none", "fmod/Master.bank");
    e.play();
    EXPECT_STREQ(e.status.c_str(), AudioEmitter2D::kNoInstance);
    EXPECT_EQ(e.instance, nullptr);

    e.setEvent(kParam, "fmod/Master.bank");
    // The parameter list is filled by setEvent, before anything plays, with a value of 1.0 for its
    // one entry.
    ASSERT_EQ(e.parameters.size(), 1u);
    EXPECT_STREQ(e.parameters[0].description.name, "gain");
    EXPECT_FLOAT_EQ(e.parameters[0].value, 1.0f);
    e.play();
    EXPECT_STREQ(e.status.c_str(), "");
    FMOD::Studio::EventInstance* first = e.instance;
    e.play();
    EXPECT_NE(e.instance, first);
    frames(2);
    EXPECT_FALSE(first->isValid()) << "the replaced instance was stopped and released";
    // The count of 1 is the new instance; the replaced one was given two updates to go away.
    EXPECT_EQ(instanceCount(kParam), 1);
    e.stop();
    // The handle is dropped at once while the sound still fades out in the runtime, hence the 30
    // updates before the count is expected to be 0.
    EXPECT_EQ(e.instance, nullptr);
    frames(30);
    EXPECT_EQ(instanceCount(kParam), 0);
}

TEST_F(AudioEmitter2DTest, EveryUpdateDrawsItsOneFrameMarker)
{
    r2::Node root;
    auto* e = new AudioEmitter2D(&root);
    const std::string slave = "audio slave#" + std::to_string(e->uid);
    // The marker's radius: its first segment starts on the circle, halfway across the line.
    auto marker = [&]() -> const r2::Graphics* {
        const r2::Graphics* found = nullptr;
        int count = 0;
        for (r2::Node* child : e->children)
            if (std::string(child->name.c_str()) == slave)
            {
                found = dynamic_cast<const r2::Graphics*>(child);
                ++count;
            }
        EXPECT_EQ(count, 1) << "one marker a frame";
        return found;
    };
    auto radiusOf = [](const r2::Graphics& g) {
        // These two corners lie on opposite edges of the thick line, so their midpoint is on the
        // circle itself; hypot gives its distance from the node's origin.
        const r2::GeomPoint& a = g.triangles[0].p0;
        const r2::GeomPoint& b = g.triangles[0].p2;
        return std::hypot((a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f);
    };

    root.update(0.01);
    const r2::Graphics* g = marker();
    ASSERT_NE(g, nullptr);
    // Each segment of a thick line is a quad, thus two triangles: 10 in all.
    EXPECT_EQ(g->triangles.size(), 2u * 5u) << "5 segments of a thick line";
    EXPECT_NEAR(radiusOf(*g), AudioEmitter2D::kMarkerRadius, 1e-3f) << "still while nothing plays";
    // Ends the frame by hand. The marker can still be read on the next line because it returns to
    // its pool and is not deleted.
    r2::im::releaseFrameDrawings();
    EXPECT_EQ(g->parent, nullptr) << "back to its pool at the frame's end";

    e->setEvent(kLoop, "fmod/Master.bank");
    e->play();
    root.update(0.01);
    g = marker();
    ASSERT_NE(g, nullptr);
    const float r = radiusOf(*g);
    EXPECT_NEAR(r, std::round(r), 1e-3f) << "a whole radius";
    // The radius varies while the loop plays, so a range is checked; rounding first removes the
    // small float error left by hypot.
    EXPECT_GE(std::round(r), 15.0f);
    EXPECT_LE(std::round(r), 24.0f);
    r2::im::releaseFrameDrawings();
}

TEST_F(AudioEmitter2DTest, InspectorUpDragIsGreenAndHeldWithinItsRange)
{
    // Tall enough that the open panel fits, since Dear ImGui does not draw what is clipped and the
    // label is searched for in the drawn glyphs.
    vtest::ImGuiHeadless gui(1200.0f, 3000.0f);
    AudioEmitter2D e;
    e.up = {0.0f, 0.0f, 0.0f};
    auto draw = [&] {
        // Sets the stored state of the header before the panel draws it, so the section is open
        // whatever its default.
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Emitter Properties"), 1);
        e.im();
    };
    gui.windowFrame(draw);
    gui.windowFrame(draw);

    // The glyphs of the window with their colours; the label "up" is the green text.
    ImGuiWindow* w = ImGui::FindWindowByName("Headless");
    ASSERT_NE(w, nullptr);
    ImFont* font = ImGui::GetFont();
    std::string glyphs;
    std::vector<std::pair<ImVec2, ImU32>> at;
    const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
    // A glyph is a quad of four vertices, with i at its top left and i + 2 at its bottom right.
    // Matching both texture corners against the font tells which character was drawn.
    for (int i = 0; i + 2 < v.Size; ++i)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 2].uv.x == g.U1 && v[i + 2].uv.y == g.V1)
            {
                // One char a glyph, so index p in the text is also index p in the list of
                // positions and colours; what is not ASCII becomes a single "?".
                glyphs += g.Codepoint < 0x80 ? char(g.Codepoint) : '?';
                at.push_back({v[i].pos, v[i].col});
                // Together with the loop's own step this moves on by 4, past the whole quad.
                i += 3;
                break;
            }
    const ImU32 green = ImGui::ColorConvertFloat4ToU32(ImVec4(0.0f, 1.0f, 0.0f, 1.0f));
    size_t label = std::string::npos;
    // "up" can also occur inside other words, so both letters have to be green. The search goes on
    // after a match, and the last one is kept.
    for (size_t p = glyphs.find("up"); p != std::string::npos; p = glyphs.find("up", p + 1))
        if (at[p].second == green && at[p + 1].second == green)
            label = p;
    ASSERT_NE(label, std::string::npos) << glyphs;

    // Dragging its last field far to either side stops at the range's ends.
    const ImVec2 field(at[label].first.x - 20.0f, at[label].first.y + 4.0f);
    for (float direction : {1.0f, -1.0f})
    {
        ImGuiIO& io = ImGui::GetIO();
        gui.moveMouse(field);
        io.MouseDown[0] = false;
        for (int idle = 0; idle < 30; ++idle) // half a second: no double click, which would type
            gui.windowFrame(draw);
        io.MouseDown[0] = true;
        gui.windowFrame(draw);
        // The mouse moves over several frames because a drag field adds up the movement of each
        // frame; 4000 pixels in all go well past the range.
        for (int step = 1; step <= 4; ++step)
        {
            gui.moveMouse(ImVec2(field.x + direction * 1000.0f * float(step), field.y));
            gui.windowFrame(draw);
        }
        io.MouseDown[0] = false;
        gui.windowFrame(draw);
        // The second pass starts from the +100 the first one left, so its drag has to cross the
        // whole range down to -100.
        EXPECT_FLOAT_EQ(e.up.z, direction * 100.0f);
    }
}

TEST_F(AudioEmitter2DTest, RecordRoundTrip)
{
    AudioEmitter2D written;
    // Event and bank are written directly, without setEvent, so play has to find the event by
    // itself; the record's isPlaying below shows that it does.
    written.event.set(kLoop);
    // A backslash on purpose: the path is expected back with a forward slash after reading.
    written.bank.set("fmod\\Master.bank");
    written.directionYaw = float(M_PI / 2.0);
    written.volume = 0.5f;
    written.pitch = 2.0f;
    written.up = {0.0f, 0.0f, 1.0f};
    written.play();
    for (const char* key : {static_cast<const char*>(nullptr), "emitter"})
    {
        SCOPED_TRACE(key ? key : "no key");
        Vantu::JWriter writer;
        written.serialize(writer, key);
        std::string json;
        ASSERT_TRUE(writer.toString(json, false));
        EXPECT_NE(json.find(R"("isPlaying":true)"), std::string::npos) << json;
        if (key)
        {
            // rfind limited to position 0 is a test for how the text begins.
            EXPECT_EQ(json.rfind(R"({"emitter":{)", 0), 0u) << "one balanced object: " << json;
        }

        Vantu::JsonDocument doc;
        // Parsing the text back also shows that the writer closed what it opened, with and without
        // a key.
        ASSERT_TRUE(Vantu::parseJson(doc, json));
        Vantu::JReader reader(doc);
        AudioEmitter2D read;
        read.serialize(reader, key);
        EXPECT_STREQ(read.event.c_str(), kLoop);
        EXPECT_STREQ(read.bank.c_str(), "fmod/Master.bank");
        EXPECT_FLOAT_EQ(read.volume, 0.5f);
        EXPECT_FLOAT_EQ(read.pitch, 2.0f);
        EXPECT_EQ(read.instance, nullptr) << "reading never plays";
        // Only the yaw was set on the written emitter, so the vector has to be worked out while
        // reading: a yaw of pi / 2 gives x = -1 and y = 0.
        EXPECT_NEAR(read.direction.x, -1.0f, 1e-5f) << "the direction follows the read yaw";
        EXPECT_NEAR(read.direction.y, 0.0f, 1e-5f);
    }
}
