// The player's input step on a real game without a window: the key table (steering, opposite
// keys, diagonals), the weapon keys and the fire keys of each weapon, the shotgun's spread from
// a copy of the shared generator, and a dead player that neither steers nor fires; then bullets
// against the game's own map (soft walls break, hard walls hold, only "rocket" blasts).

#include "GameFixture.h"

#include "game/Map.h"
#include "game/UI.h"
#include "r2/BatchElem.h"
#include "rd/StaticBatch.h"
#include "rs/Framework.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using gtest_game::GameFixture;
using Key = rtest::FakeInput::Key;

// A key is a device paired with a code, so mouse buttons and keyboard keys can share one held set.
constexpr int32_t kKeyboard = Vantu::kDeviceKeyboard;
constexpr int32_t kMouse = Vantu::kDeviceMouse;
const Key kLeftQ{kKeyboard, Player::kKeyQ};
const Key kLeftA{kKeyboard, Player::kKeyA};
const Key kUpZ{kKeyboard, Player::kKeyZ};
const Key kUpW{kKeyboard, Player::kKeyW};
const Key kDown{kKeyboard, Player::kKeyS};
const Key kRight{kKeyboard, Player::kKeyD};
const Key kOne{kKeyboard, Player::kKey1};
const Key kTwo{kKeyboard, Player::kKey2};
const Key kThree{kKeyboard, Player::kKey3};
const Key kSpace{kKeyboard, Player::kKeySpace};
const Key kClick{kMouse, Player::kMouseLeft};

// A player that records its shots instead of spawning them.
class AimRecorder : public Player
{
public:
    using Player::Player;
    struct Shot
    {
        // The target point handed to shoot, in whole units, before any bullet or direction is
        // worked out from it.
        int32_t x, y;
        ProjectileDef* def;
    };
    // The base version is not called, so no bullet reaches the manager, while handleInput and fire
    // run unchanged up to this point.
    void shoot(int32_t x, int32_t y, ProjectileDef* def) override { shots.push_back({x, y, def}); }
    std::vector<Shot> shots;
};

class PlayerTest : public GameFixture
{
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        // The base SetUp has to run first because it builds the game. Clearing the wall callback
        // keeps the map out of the bullet counts; the wall tests further down leave the default
        // callback in place.
        game->bullets->wallTest = nullptr;
        // A fixed pointer position gives clicks a known target; a test that needs another one
        // overwrites it.
        rs::mouseX = 300;
        rs::mouseY = 200;
    }
    // One frame of keys: what was held before and what is held now.
    void keys(std::set<Key> before, std::set<Key> now)
    {
        // Two frames are needed because a press is the difference between them: a key found just
        // in the second set is newly pressed, a key in both is held. Call this before handleInput,
        // which reads the result.
        input.frame(std::move(before));
        input.frame(std::move(now));
    }
    // The HUD may not exist yet, which counts as no banners, so a difference of two counts also
    // works when the first banner comes with the HUD.
    size_t banners() const { return game->hud ? game->hud->nbChildren() : 0; }
};

TEST_F(PlayerTest, SteeringTable)
{
    // Speed 25 over 0.1 s: a push of 2.5 cells per second, diagonals included.
    const float d = 2.5f / std::sqrt(2.0f);
    struct Row
    {
        const char* name;
        std::set<Key> held;
        float dx, dy;
    };
    // Opposite keys cancel before the length is evened out: up, right and down leave plain right
    // at the full 2.5. A diagonal gives 2.5 / 1.414, about 1.768, on each axis. Q and A together
    // count as one left, or the x share of the last row would be larger than its y share.
    const Row rows[] = {
        {"none", {}, 0.0f, 0.0f},
        {"Q", {kLeftQ}, -2.5f, 0.0f},
        {"A", {kLeftA}, -2.5f, 0.0f},
        {"Z", {kUpZ}, 0.0f, -2.5f},
        {"W", {kUpW}, 0.0f, -2.5f},
        {"S", {kDown}, 0.0f, 2.5f},
        {"D", {kRight}, 2.5f, 0.0f},
        {"left and right cancel", {kLeftQ, kRight}, 0.0f, 0.0f},
        {"up, right and down", {kUpW, kRight, kDown}, 2.5f, 0.0f},
        {"diagonal as fast as straight", {kLeftA, kUpZ}, -d, -d},
        {"both left keys", {kLeftA, kLeftQ, kDown}, -d, d},
    };
    Player* p = game->player;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The push is added to the velocity, so without this reset the rows would pile up on one
        // another.
        p->dx = p->dy = 0.0f;
        // The same set goes in both frames: steering answers to held keys, not just to fresh
        // presses.
        keys(row.held, row.held);
        p->handleInput(0.1);
        EXPECT_NEAR(p->dx, row.dx, 1e-5f);
        EXPECT_NEAR(p->dy, row.dy, 1e-5f);
    }
    // The push adds to the velocity.
    p->dx = 1.0f;
    p->dy = 0.0f;
    // The velocity starts at 1.0 and the push to the right is 25 * 0.1 = 2.5, which makes 3.5.
    keys({}, {kRight});
    p->handleInput(0.1);
    EXPECT_NEAR(p->dx, 3.5f, 1e-5f);
}

TEST_F(PlayerTest, WeaponAndFireKeys)
{
    struct Row
    {
        const char* name;
        const char* weaponBefore;
        std::set<Key> before, now;
        const char* weaponAfter;
        int bullets;
        bool banner;
    };
    // Shotgun and rocket need a fresh press, while plasma also fires on a held key. The mouse
    // button and Space are counted apart, so both together give 2 * 5 = 10 pellets or two plasma
    // bullets. Digits act before the fire keys: 2 with a click already fires plasma.
    const Row rows[] = {
        {"shotgun click: five pellets", "shotgun", {}, {kClick}, "shotgun", 5, false},
        {"shotgun held: nothing", "shotgun", {kClick}, {kClick}, "shotgun", 0, false},
        {"shotgun click and Space: two volleys", "shotgun", {}, {kClick, kSpace}, "shotgun", 10, false},
        {"plasma held mouse", "plasma", {kClick}, {kClick}, "plasma", 1, false},
        {"plasma held mouse and Space", "plasma", {kClick, kSpace}, {kClick, kSpace}, "plasma", 2, false},
        {"rocket click", "rocket", {}, {kClick}, "rocket", 1, false},
        {"rocket held", "rocket", {kSpace}, {kSpace}, "rocket", 0, false},
        {"2 then the same frame's click", "shotgun", {}, {kTwo, kClick}, "plasma", 1, true},
        {"3 with Space", "plasma", {}, {kThree, kSpace}, "rocket", 1, true},
        {"1 and 3 together: the first", "plasma", {}, {kOne, kThree}, "shotgun", 0, true},
        {"1 again shows the name again", "shotgun", {}, {kOne}, "shotgun", 0, true},
        {"a held digit switches nothing", "shotgun", {kTwo}, {kTwo}, "shotgun", 0, false},
    };
    Player* p = game->player;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Removing slot 0 until the count reaches zero empties the manager; bullets left from the
        // previous row would spoil the exact count below.
        while (game->bullets->count > 0)
            game->bullets->remove(0);
        // Setting the field directly shows no banner, so a banner counted later in the row comes
        // from the digit keys.
        p->weapon = row.weaponBefore;
        const size_t bannersBefore = banners();
        keys(row.before, row.now);
        p->handleInput(1.0 / 60.0);
        EXPECT_EQ(p->weapon, row.weaponAfter);
        ASSERT_EQ(game->bullets->count, row.bullets);
        // The live bullets must carry the definition of the weapon held after the switch, which
        // catches a shot fired with the old weapon.
        for (int32_t i = 0; i < game->bullets->count; ++i)
            EXPECT_EQ(game->bullets->proj[i], getProjectileDef(row.weaponAfter));
        EXPECT_EQ(banners(), bannersBefore + (row.banner ? 1 : 0));
    }
}

TEST_F(PlayerTest, ShotgunSpreadComesFromACopyOfTheSharedGenerator)
{
    // The arithmetic below rests on this definition: five pellets per volley, so two volleys make
    // ten recorded shots.
    ProjectileDef* shotgun = getProjectileDef("shotgun");
    ASSERT_NE(shotgun, nullptr);
    ASSERT_EQ(shotgun->name, "shotgun");
    ASSERT_EQ(shotgun->count, 5);
    auto* p = new AimRecorder(game, game->viewport);
    p->setDef(&kinds.player);
    p->setCell(3, 3);
    // This is a copy by value, taken before the first shot. Both later replays start from it, so
    // it must not be advanced itself.
    const rd::Rand before = *rd::Rand::get();
    p->fire(300, 200);
    p->fire(300, 200);
    ASSERT_EQ(p->shots.size(), 10u);
    // If fire had drawn from the shared generator, its next number would differ from the first one
    // of the copy. The check itself moves the shared generator on by one, which is why the replay
    // below starts from the saved copy again.
    rd::Rand probe = before;
    EXPECT_EQ(rd::Rand::get()->next(), probe.next()) << "the shared generator did not move";
    rd::Rand expected = before;
    for (size_t i = 0; i < 5; ++i)
    {
        // The remainder keeps the sign of the drawn number, so negatives are lifted by 25: -7
        // becomes 18, and 18 - 12 gives an offset of 6. Offsets thus run from -12 to 12. The draws
        // go x first, then y, for one pellet after another.
        int32_t a = expected.next() % 25;
        a += a < 0 ? 25 : 0;
        int32_t b = expected.next() % 25;
        b += b < 0 ? 25 : 0;
        EXPECT_EQ(p->shots[i].x, 300 + a - 12);
        EXPECT_EQ(p->shots[i].y, 200 + b - 12);
        EXPECT_EQ(p->shots[i].def, shotgun);
        // The second volley repeats the pattern.
        EXPECT_EQ(p->shots[i + 5].x, p->shots[i].x);
        EXPECT_EQ(p->shots[i + 5].y, p->shots[i].y);
    }

    // One-bullet kinds aim at the target itself; a count of 0 fires nothing.
    p->shots.clear();
    p->weapon = "plasma";
    p->fire(7, 9);
    ASSERT_EQ(p->shots.size(), 1u);
    EXPECT_EQ(p->shots[0].x, 7);
    EXPECT_EQ(p->shots[0].y, 9);
    // The global table gets the address of this local, so the entry has to be erased before the
    // test returns or it would dangle.
    ProjectileDef none;
    none.name = "none";
    none.count = 0;
    g_projectileDefs["none"] = &none;
    p->weapon = "none";
    p->fire(7, 9);
    g_projectileDefs.erase("none");
    // The one shot is still the plasma shot from before; the weapon with a count of 0 added none.
    EXPECT_EQ(p->shots.size(), 1u);
    // This player was made by the test itself, so the test detaches it from the viewport and then
    // destroys it.
    p->removeFromParent();
    p->destroy();
}

TEST_F(PlayerTest, ShotsAimAtThePointerInGameSpace)
{
    auto* p = new AimRecorder(game, game->viewport);
    p->setDef(&kinds.player);
    p->weapon = "plasma";
    rs::mouseX = 123;
    rs::mouseY = 45;
    // With plasma, click and Space fire one shot each, so both fire paths are checked against the
    // same target.
    keys({}, {kClick, kSpace});
    p->handleInput(1.0 / 60.0);
    ASSERT_EQ(p->shots.size(), 2u);
    const Vantu::Vector2 target = game->getMousePos();
    for (const AimRecorder::Shot& s : p->shots)
    {
        // The recorded target is whole numbers, so the pointer position is cut toward zero in the
        // same way before comparing.
        EXPECT_EQ(s.x, int32_t(target.x));
        EXPECT_EQ(s.y, int32_t(target.y));
    }
    p->removeFromParent();
    p->destroy();
}

TEST_F(PlayerTest, ADeadPlayerNeitherSteersNorFires)
{
    Player* p = game->player;
    p->hp = 0;
    p->dx = p->dy = 0.0f;
    const size_t bannersBefore = banners();
    const size_t nodesBefore = game->viewport->nbChildren();
    // Steering, both fire keys and a weapon digit are pressed at once, so a single step shows that
    // a player without hit points ignores them all.
    keys({}, {kRight, kDown, kClick, kSpace, kTwo});
    p->handleInput(0.1);
    EXPECT_EQ(p->dx, 0.0f);
    EXPECT_EQ(p->dy, 0.0f);
    EXPECT_EQ(game->bullets->count, 0);
    EXPECT_EQ(p->weapon, "shotgun");
    EXPECT_EQ(banners(), bannersBefore);
    EXPECT_EQ(game->viewport->nbChildren(), nodesBefore) << "no muzzle flash";
    // Alive again (a single hit point), the same frame's keys act.
    p->hp = 1;
    // No new frame was fed in, so the keys still count as newly pressed. The digit selects plasma
    // first, then click and Space each fire one bullet, hence the two below.
    p->handleInput(0.1);
    EXPECT_GT(p->dx, 0.0f);
    EXPECT_EQ(p->weapon, "plasma");
    EXPECT_EQ(game->bullets->count, 2);
}

TEST_F(PlayerTest, TheDebugBlastSkipsTheGamesAgentsThatFrame)
{
    // At 60 units per second a frame of 1/60 s moves the bullet by exactly one unit, so 50 stays
    // 50 in a skipped frame and becomes 51 in a normal one.
    bulletAt(50.0f, 50.0f, Entity::kPlayerSide, 1, 60.0f, 0.0f);
    keys({}, {{kKeyboard, 46}});
    game->update(1.0 / 60.0);
    EXPECT_FLOAT_EQ(game->bullets->x[0], 50.0f) << "the bullets did not move";
    // Now the key is held rather than newly pressed, so the skip does not repeat and the bullet
    // moves.
    keys({{kKeyboard, 46}}, {{kKeyboard, 46}});
    game->update(1.0 / 60.0);
    EXPECT_FLOAT_EQ(game->bullets->x[0], 51.0f);
}

} // namespace

namespace {

using gtest_game::GameFixture;

// Bullets against the game's own map: the wall services the manager calls by default.
class BulletWallsTest : public GameFixture
{
protected:
    // A soft wall at the cell, with its wall tile and its floor tile as the map lays them.
    void softWall(int32_t col, int32_t row)
    {
        // The grid cell and the tiles are separate records of one wall. Both tiles get the same
        // cell tag, so code that removes the wall has to tell it from the floor by the other tags.
        game->map->softWalls.set(col, row, 1);
        const Vantu::Str tag = Map::cellTag(col, row);
        m_floor = r2::BatchElem::fromPool();
        m_floor->vars.addTag("ground");
        m_floor->vars.addTag(tag.c_str());
        game->map->tiles()->add(m_floor);
        m_wall = r2::BatchElem::fromPool();
        m_wall->vars.addTag("wall");
        m_wall->vars.addTag("soft");
        m_wall->vars.addTag(tag.c_str());
        game->map->tiles()->add(m_wall);
    }
    // The search compares addresses and does not read through the given pointer, so it can be
    // asked about a tile that has already left the batch.
    bool tileLeft(r2::BatchElem* e) const
    {
        for (r2::BatchElem* t = game->map->tiles()->getFirstElem(); t; t = t->next)
            if (t == e)
                return true;
        return false;
    }

    // These hold the tiles of the latest softWall call; a second call overwrites them.
    r2::BatchElem* m_floor = nullptr;
    r2::BatchElem* m_wall = nullptr;
};

TEST_F(BulletWallsTest, ABulletBreaksASoftWallAndStopsAtAHardOne)
{
    softWall(10, 3);
    wall(10, 6);
    const size_t agents = game->agents.size();
    // Flying right into the soft wall's cell (x 160..175), and one already in the hard wall.
    bulletAt(150.0f, 56.0f, Entity::kPlayerSide, 1, 600.0f, 0.0f);
    // Cells are 16 units wide. The first bullet covers 600 / 60 = 10 units, from 150 to the soft
    // cell's edge at 160, with y 56 in row 3 (48..63). This one stands still at column 165 / 16 =
    // 10 and row 100 / 16 = 6, the hard wall.
    bulletAt(165.0f, 100.0f, Entity::kPlayerSide, 1, 0.0f, 0.0f);
    game->bullets->update(1.0 / 60.0);
    ASSERT_EQ(game->bullets->count, 0) << "both bullets ended at a wall";
    EXPECT_EQ(game->map->softWalls.get(10, 3), 0) << "the soft wall's cell is open";
    EXPECT_FALSE(tileLeft(m_wall)) << "its tile went";
    EXPECT_TRUE(tileLeft(m_floor)) << "its floor stays";
    EXPECT_EQ(game->map->hardWalls.get(10, 6), 1) << "the hard wall holds";
    EXPECT_EQ(game->agents.size(), agents + 32) << "sixteen debris particles per hit";
}

TEST_F(BulletWallsTest, OnlyTheRocketKindBlasts)
{
    ProjectileDef* rocket = getProjectileDef("rocket");
    ASSERT_EQ(rocket->name, "rocket");
    ProjectileDef capital = *rocket;
    // The copy differs from the real rocket in the case of one letter, so a blast that follows
    // from the exact name must not happen for it.
    capital.name = "Rocket";
    wall(4, 4);
    const size_t nodes = game->viewport->nbChildren();
    // Cell (4, 4) covers 64..79 on both axes, so a resting bullet at 70, 70 is already inside the
    // wall and ends in the first update.
    bulletAt(70.0f, 70.0f, Entity::kPlayerSide, 30, 0.0f, 0.0f, &capital);
    game->bullets->update(1.0 / 60.0);
    EXPECT_EQ(game->viewport->nbChildren(), nodes + 16) << "debris only";
    bulletAt(70.0f, 70.0f, Entity::kPlayerSide, 30, 0.0f, 0.0f, rocket);
    game->bullets->update(1.0 / 60.0);
    // The count goes on from the first hit: 16 debris nodes from that one, 16 from the rocket and
    // 6 discs make 38 more than at the start.
    EXPECT_EQ(game->viewport->nbChildren(), nodes + 32 + 6) << "debris and six blast discs";
}

} // namespace
