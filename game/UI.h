#pragma once
// The heads-up display: a canvas under the game's viewport, drawn over the level, that follows
// the camera (50 pixels to its left). Its column of texts is made on the first update: the hit
// points in green, then the two weapon keys and the controls in red, each outlined in black;
// from the second update on the first line reads "HP:" and the player's hit points.
// The player's weapon banners slide across it.

#include "Color.h"
#include "rui/Canvas.h"

class Game;

namespace r2 {
class Flow;
class Text;
} // namespace r2

class UI : public rui::Canvas
{
public:
    static constexpr float kCameraOffsetX = -50.0f;
    static constexpr float kFlowX = 32.0f;
    static constexpr float kHpSize = 16.0f;
    static constexpr float kLineSize = 12.0f;
    static constexpr float kOutlineDistance = 1.0f;
    static constexpr r::Color kHpColor{0.0f, 1.0f, 0.0f, 1.0f};
    static constexpr r::Color kLineColor{1.0f, 0.0f, 0.0f, 1.0f};
    static constexpr r::Color kOutlineColor{0.0f, 0.0f, 0.0f, 1.0f};
    // The lines under the hit points, top to bottom.
    static constexpr const char* kLines[3] = {"#1 - Shotgun", "#2 - Plasma Rifle", "ZQSD move - Left Click fire"};
    static constexpr float kBannerX = 2.0f;
    static constexpr float kBannerY = 2.0f;
    static constexpr float kBannerEndX = 100.0f;
    static constexpr double kBannerMs = 500.0;

    UI(Game* game, r2::Node* parent);
    ~UI() override;

    void update(double dt) override;

    // A weapon name at (2, 2) that slides to x = 100 over 500 ms on the game's tweener and is
    // then trashed; quick calls overlap. Null without a text.
    r2::Text* showWeaponName(const char* text);

    Game* game = nullptr;
    r2::Text* hpText = nullptr;

private:
    void build();
};
