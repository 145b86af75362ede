#pragma once
// A bitmap node whose tile shows the frames of one animation of a tile library, played by an
// embedded player: the node counterpart of rd::ABatchElem, with whole-pixel pivots. The game's
// entities show themselves through one. Pooled (rd::Pools::aBitmap).
//
// Beyond the plain rules:
// - the library's speed is applied by the player alone, so the rate follows it linearly; a
//   bitmap without a library does not advance;
// - a pooled bitmap is reset whole: its library, frame record, pivot switch and destroyed mark
//   go too, so the next owner binds afresh (fromLib with a null library then binds nothing);
// - pivot changes apply the frame again without taking the library's frame rate, so a rate
//   chosen since binding stays;
// - the content bounds are those of the tile as drawn (flips and whole-pixel pivot included);
// - setCenter on a frame of zero size changes nothing, and the form of fromLib that takes the
//   name first adds no child to a null parent;
// - a callback that destroys the bitmap during its update ends the update there.

#include "r2/Bitmap.h"
#include "rd/TileAnimPlayer.h"

#include <string>

namespace rd {

struct TileFrame;

class ABitmap : public r2::Bitmap, public IAnimated
{
public:
    explicit ABitmap(r2::Node* parent = nullptr);
    // Bound to the library and playing the animation in a loop.
    ABitmap(const char* anim, TileLib* library, r2::Node* parent = nullptr);
    ~ABitmap() override;

    // Pooled, bound, playing in a loop, and added to the parent when given.
    static ABitmap* fromLib(TileLib* library, const char* anim, r2::Node* parent = nullptr);
    static ABitmap* fromLib(const char* anim, TileLib* library, r2::Node* parent);

    // ---- Node operations ----
    void update(double elapsed) override;
    void dispose() override;
    void reset() override;
    void getLocalContentBounds(r2::Bounds& out) override;
    r2::Node* clone(r2::Node* target = nullptr) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return r2::NT_ABitmap; }
    Vantu::Vector2 getCenterRatio() override;
    void setCenterRatio(double rx, double ry) override;
    // The pivot in pixels of the untrimmed frame.
    virtual void setCenter(int px, int py);
    void returnToPool() override;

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

    // ---- Frame ----
    r2::Tile* applyFrame();
    void setFlippedX(bool on);
    void setFlippedY(bool on);

    // ---- Playing ----
    TileAnimPlayer& play(const char* anim, bool loop = false);
    void playLoop(const char* anim);
    TileAnimPlayer& playCurrent(int nbPlays);
    void stop() { player.stop(); }
    // Handed to the garbage service once the last queued animation has played out; at once
    // with an empty queue.
    ABitmap* andDestroy();
    void setLib(TileLib* library);
    bool canAnimate() const;

    // ---- Members ----
    // Only a prefab sets it: no frames are applied while it is.
    bool destroyed = false;
    bool usePivot = false;
    float pivotX = 0.0f;
    float pivotY = 0.0f;
    int frame = 0;
    // Not owned: the library's.
    TileFrame* frameRecord = nullptr;
    std::string groupName;
    TileAnimPlayer player{this};
    bool flippedX = false;
    bool flippedY = false;
    TileGroup* tileGroup = nullptr;
    TileLib* lib = nullptr;

private:
    // Step 4 of set: the group and the frame at that position, when a frame can be shown.
    void showGroupFrame(int position, bool stopFirst);
    void clearAnimation();

    // Set by the destructor when an update is running.
    bool* m_goneDuringUpdate = nullptr;
};

} // namespace rd
