#pragma once
// A batch element whose tile shows the frames of one animation (a group with anim frames) of a
// tile library. It embeds its own player and is the player's target: the player decides which
// position shows and when, the element turns the position into the library's frame record and
// cuts its tile to it (page, rectangle, fractional pivot on the untrimmed frame, flips). Many
// live in one batch; whoever owns one calls update once a frame. Pooled (rd::Pools::aBatchElem).
//
// Beyond the plain rules:
// - fromPool gives no element (null, nothing taken from the pool) when a library is given that
//   has no group of that name: such an element would draw a speck of the atlas page;
// - applying a frame to a tile the element does not own first gives the element an owned copy,
//   so a shared tile is never rewritten;
// - the element's update is its player's; the library's speed is applied by the player.

#include "r2/BatchElem.h"
#include "rd/TileAnimPlayer.h"

#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"

#include <string>
#include <vector>

namespace rd {

struct TileFrame;

class ABatchElem : public r2::BatchElem, public IAnimated
{
public:
    // What the pool makes: no animation, library or batch.
    ABatchElem();
    // Bound to the library and playing the animation in a loop; added to the batch when given.
    ABatchElem(const char* anim, TileLib* lib, r2::Batch* batch);
    ABatchElem(const ABatchElem& other);
    ABatchElem& operator=(const ABatchElem&) = delete;
    ~ABatchElem() override;

    // Playing the animation in a loop when the library has it; null when a library is given
    // without a group of that name.
    static ABatchElem* fromPool(const char* anim, TileLib* lib, r2::Batch* batch = nullptr);
    // Every element the pool has handed out and not taken back, from the last handed out.
    static void updatePool(double elapsed);

    // ---- Batch element operations ----
    void reset() override;
    void dispose() override;
    void setCenterRatio(double rx, double ry) override;
    void update(double elapsed) override;
    r2::BatchElem* clone(r2::BatchElem* target = nullptr) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return r2::BET_ABatchElem; }
    void returnToPool() override;
    // Disposed, then back to the pool.
    void release();

    // ---- rd::IAnimated ----
    void setFrame(int position) override;
    int getFrame() override { return frame; }
    void finish() override { dispose(); }
    TileLib* getLib() override { return lib; }
    void set(TileLib* library, const char* anim, int position, bool stopFirst) override;
    void set(TileLib* library, const std::string& anim, int position, bool stopFirst)
    {
        set(library, anim.c_str(), position, stopFirst);
    }

    // ---- Frame and pivot ----
    // The tile cut to the frame record; unchanged when no frame can be shown, null without a
    // tile or a frame record.
    r2::Tile* applyFrame();
    Vantu::Vector2 getCenterRatio() const;
    void setFlippedX(bool on);
    void setFlippedY(bool on);
    bool isFlippedX() const { return flippedX; }
    bool isFlippedY() const { return flippedY; }

    // ---- Playing ----
    TileAnimPlayer& play(const char* anim, int nbPlays, bool loop);
    TileAnimPlayer& play(const char* anim, bool loop);
    TileAnimPlayer& play(const Vantu::Str& anim, bool loop) { return play(anim.c_str(), loop); }
    TileAnimPlayer& play(const std::string& anim, bool loop) { return play(anim.c_str(), loop); }
    void playLoop(const char* anim);
    TileAnimPlayer& playCurrent(int nbPlays);
    void playCurrentLoop();
    void stop() { player.stop(); }
    void setSpeed(float s) { player.speed = s; }
    double multiplySpeed(float k);
    void resetSpeed() { player.speed = 1.0; }
    // Also takes the library's frame rate; nothing is applied again.
    void setLib(TileLib* library);
    bool canAnimate() const;
    // Handed to the garbage service once the last queued animation has played out; at once
    // with an empty queue.
    ABatchElem* andDestroy();

    // ---- Members ----
    bool usePivot = false;
    float pivotX = 0.0f;
    float pivotY = 0.0f;
    int frame = 0;
    // Not owned: the library's.
    TileFrame* frameRecord = nullptr;
    Vantu::Str group;
    TileAnimPlayer player{this};
    bool flippedX = false;
    bool flippedY = false;
    TileGroup* tileGroup = nullptr;
    TileLib* lib = nullptr;

private:
    // The group the name was last found as, and the library's groups stamp it was found under.
    TileGroup* m_foundGroup = nullptr;
    uint64_t m_foundStamp = 0;

    // Whether a frame can be shown with a tile present or not.
    bool canShowFrames() const;
    // The library's frame record of the group at that position, as TileLib::getFrame gives it.
    TileFrame* frameAt(int position);
    void copyAnimationOf(const ABatchElem& source);
};

// The pool walk of the element kinds: each element handed out when the walk starts, from the
// last handed out to the first, skipping those given back meanwhile (an update may release
// itself or others). The snapshot keeps its storage between frames.
template <typename T, typename List>
void updateLiveElements(const List& live, double elapsed)
{
    static std::vector<T*> scratch;
    static bool walking = false;
    std::vector<T*> nested;
    std::vector<T*>& snapshot = walking ? nested : scratch;
    const bool outermost = !walking;
    walking = true;
    snapshot.assign(live.begin(), live.end());
    for (size_t i = snapshot.size(); i-- > 0;)
    {
        T* e = snapshot[i];
        if (e && !e->isInPool())
            e->update(elapsed);
    }
    if (outermost)
        walking = false;
}

} // namespace rd
