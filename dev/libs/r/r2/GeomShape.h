#pragma once
// The shape list of a vector graphics node: an editable description of its drawing kept as
// named values in the node's vars ("%d_type", "%d_pos", "%d_sz", "%d_col" for shape i), so it
// travels with the node's record. The inspector reads it, edits it, replays it into triangles and
// writes it back; drawing never reads it. Also the add-shape popup of the inspector, whose four
// entries map to shape kinds through their own table. Main thread.

#include "Color.h"

#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>
#include <vector>

namespace rd {
class Vars;
}

namespace r2 {

class Graphics;

enum GeomShapeKind : int32_t
{
    GSK_None = 0,
    GSK_Quad = 1,
    GSK_Circle = 2,
    GSK_Disc = 3,
    GSK_Triangle = 4,
    GSK_Line = 5,
    GSK_HollowRect = 6,
    GSK_Arc = 7,
    GSK_Count = 8,
};

struct GeomShape
{
    int32_t kind = GSK_None;
    Vantu::Vector4 pos;
    Vantu::Vector4 sz;
    r::Color col;

    using List = std::vector<GeomShape>;

    // False, appending nothing, without a "0_type" key; otherwise the shapes 0, 1, 2 ... up to
    // the first missing type key.
    static bool readList(const rd::Vars& vars, List& out);
    // The keys of every shape; the keys of shapes past the list (left by a longer list) go.
    static void writeList(rd::Vars& vars, const List& list);
    // Each shape in its colour (the default colour is left at the last one's).
    static void applyList(Graphics& g, const List& list, bool clearFirst);
    // "Unknown" for any value outside the kinds.
    static const char* kindName(int32_t kind);
    // The list editor and the kind combo; whether something changed.
    static bool imList(List& list);
    static bool imKind(int32_t& kind);

    // Sets the default colour to col and draws the kind (HollowRect, Arc and unknown kinds draw
    // nothing).
    void drawInto(Graphics& g) const;
};

// The add-shape popup: process-wide values, reset at each opening, and the node it edits (by
// uid: a node reset or gone while it is open is never touched through it).
struct GraphicsShapePopup
{
    enum Entry : int32_t
    {
        Rectangle = 0,
        Circle = 1,
        Disc = 2,
        Triangle = 3,
        EntryCount = 4,
    };

    int32_t entry = Rectangle;
    Vantu::Vector2 pos;
    Vantu::Vector2 second;
    Vantu::Vector2 size{50.0f, 5.0f};
    r::Color color;
    uint64_t owner = 0;
    r::Color colorBefore;

    static GraphicsShapePopup& get();
    static GeomShapeKind shapeKind(int32_t entry);
    // "Rectangle", "Circle", "Disc", "Triangle".
    static const char* const* entryNames();

    // Add Shape: the node's triangles and colour are kept aside and the values reset.
    void open(Graphics& g);
    // Whether the popup still edits this node (it has its backup and is the one that opened it).
    bool edits(const Graphics& g) const;
    // Each frame: the kept triangles again, then the chosen shape on top.
    void preview(Graphics& g);
    // OK: the shape once in its colour; the backup goes.
    void accept(Graphics& g);
    // Dismiss: the triangles and colour as they were.
    void dismiss(Graphics& g);

private:
    void drawShape(Graphics& g) const;
};

} // namespace r2
