#include "game/Player.h"

#include "game/Assets.h"
#include "game/Game.h"
#include "game/UI.h"
#include "r2/NodeWatch.h"
#include "r2/Text.h"
#include "rd/Easing.h"
#include "rd/Garbage.h"
#include "rd/Rand.h"
#include "rs/Framework.h"
#include "rs/ITweenable.h"
#include "rs/InputEvent.h"

#include <cmath>
#include <iterator>
#include <memory>

namespace {

constexpr double kMinDirection = 1e-7;
constexpr double kBannerX = 2.0;
constexpr double kBannerY = 2.0;
constexpr float kBannerSize = 12.0f;
constexpr double kBannerEndX = 100.0;
constexpr double kBannerMs = 500.0;

struct WeaponKey
{
    int key;
    const char* weapon;
    const char* shown;
};
constexpr WeaponKey kWeapons[] = {
    {Player::kKey1, "shotgun", "Shotgun"},
    {Player::kKey2, "plasma", "Plasma Rifle"},
    {Player::kKey3, "rocket", "Rocket Launcher"},
};
static_assert(std::size(kWeapons) == 3, "one row per weapon key");

// An integer from 0 to n - 1 of one draw, the remainder taken non-negative.
int32_t roll(rd::Rand& rand, int32_t n)
{
    const int32_t r = rand.next() % n;
    return r < 0 ? r + n : r;
}

} // namespace

Player::Player(Game* owner, r2::Node* p) : Entity(owner, p)
{
}

Player::~Player() = default;

void Player::update(double dt)
{
    Entity::update(dt);
}

void Player::handleInput(double dt)
{
    // A dead player is detached but still asked for its keys until the ending: it stays still.
    if (hp <= 0)
        return;
    double mx = 0.0;
    double my = 0.0;
    if (rs::isKeyDown(kKeyQ) || rs::isKeyDown(kKeyA))
        mx = -1.0;
    if (rs::isKeyDown(kKeyZ) || rs::isKeyDown(kKeyW))
        my = -1.0;
    if (rs::isAnyDown(kKeyS))
        my += 1.0;
    if (rs::isAnyDown(kKeyD))
        mx += 1.0;
    pickWeapon();
    if (mx != 0.0 || my != 0.0)
        steer(Vantu::Vector2(float(mx), float(my)), dt);
    fireKeys();
}

void Player::pickWeapon()
{
    for (const WeaponKey& w : kWeapons)
    {
        if (rs::isAnyJustPressed(w.key))
        {
            weapon = w.weapon;
            showWeaponName(w.shown);
            return;
        }
    }
}

void Player::steer(Vantu::Vector2 direction, double dt)
{
    const double len = std::sqrt(double(direction.x) * direction.x + double(direction.y) * direction.y);
    if (len < kMinDirection)
        return;
    const double speed = data ? data->speed : 0.0;
    dx = static_cast<float>(dx + direction.x / len * dt * speed);
    dy = static_cast<float>(dy + direction.y / len * dt * speed);
}

void Player::target(int32_t& tx, int32_t& ty)
{
    Vantu::Vector2 p(float(rs::mouseX), float(rs::mouseY));
    if (game)
        p = game->getMousePos();
    tx = static_cast<int32_t>(p.x);
    ty = static_cast<int32_t>(p.y);
}

void Player::fireKeys()
{
    // The pointer is read anew for each shot: mouse and Space in one frame fire twice.
    const bool held = weapon == "plasma";
    const bool mouse = held ? rs::isMouseDown(kMouseLeft) : rs::isMouseJustPressed(kMouseLeft);
    int32_t tx = 0;
    int32_t ty = 0;
    if (mouse)
    {
        target(tx, ty);
        fire(tx, ty);
    }
    const bool space = held ? rs::isKeyDown(kKeySpace) : rs::isKeyJustPressed(kKeySpace);
    if (space)
    {
        target(tx, ty);
        fire(tx, ty);
    }
}

void Player::fire(int32_t x, int32_t y)
{
    ProjectileDef* def = getProjectileDef(weapon.c_str());
    if (!def)
        return;
    if (def->count == 1)
    {
        shoot(x, y, def);
        return;
    }
    // The spread comes from a copy: the shared generator is not advanced, so volleys with no
    // draw between them have the same pattern.
    rd::Rand spread = *rd::Rand::get();
    const int32_t width = 2 * kSpread + 1;
    for (int32_t i = 0; i < def->count; ++i)
    {
        const int32_t a = roll(spread, width);
        const int32_t b = roll(spread, width);
        shoot(x + a - kSpread, y + b - kSpread, def);
    }
}

void Player::showWeaponName(const char* text)
{
    if (!game || !game->hud)
        return;
    r2::Text* banner = r2::Text::fromPool(nullptr, text, game->hud);
    if (!banner)
        return;
    banner->setPos(kBannerX, kBannerY);
    banner->setFontSize(kBannerSize);
    rd::Tween* t = game->tweener.create(banner, rs::VX, kBannerEndX, rd::TBurnIn, kBannerMs, false);
    if (!t)
        return;
    // The banner may end before its tween (the HUD destroyed with the game): look it up.
    auto watch = std::make_shared<r2::NodeWatch>(banner);
    t->onEnd = [watch](rs::ITweenable*) {
        if (r2::Node* n = watch->get())
            rd::Garbage::trash(n);
    };
}
