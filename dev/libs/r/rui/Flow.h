#pragma once
// A node that positions its own children: in rows that may wrap (horizontal), in columns that
// may wrap (vertical), or all in one box (stack). Each child has a record of layout properties
// kept at the child's index; the flow measures each child from its bounds (so any node kind
// takes part: sprites, texts, plain nodes), lays them out and stores its own computed size.
// It is lazy: a change sets needReflow and the next update lays out; reflow lays out at once.
//
// Beyond the plain rules:
// - an absolute child centred on an axis is centred in the content box (the padding counted
//   once);
// - a child moved within the flow (setChildIndex, toFront, toBack) keeps its record;
// - a record asked for a node that is not a child is a fresh default one every time, so writes
//   to it never reach another caller.
// Main thread only.

#include "r2/Node.h"
#include "rd/Sig.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace r2 {

class Flow : public Node
{
public:
    enum class Layout : int32_t
    {
        Horizontal = 0,
        Vertical = 1,
        Stack = 2,
    };
    // One enumeration for both axes: horizontal uses Left, Right, Middle; vertical Top,
    // Middle, Bottom; any other value leaves the child at the start of its axis.
    enum class Align : int32_t
    {
        Top = 0,
        Left = 1,
        Right = 2,
        Middle = 3,
        Bottom = 4,
    };

    struct ChildProps
    {
        int32_t paddingLeft = 0;
        int32_t paddingTop = 0;
        int32_t paddingRight = 0;
        int32_t paddingBottom = 0;
        // Takes no room; aligned only on the axes it has its own alignment for.
        bool isAbsolute = false;
        std::optional<Align> halign;
        std::optional<Align> valign;
        int32_t offsetX = 0;
        int32_t offsetY = 0;
        // Lower bounds of the measured size (stack and vertical layouts).
        std::optional<int32_t> minWidth;
        std::optional<int32_t> minHeight;
        // Written by the layout: measured size with the paddings, and whether a row or column
        // began here.
        int32_t calculatedWidth = 0;
        int32_t calculatedHeight = 0;
        bool isBreak = false;
        bool lineBreak = false;
    };

    explicit Flow(Node* parent = nullptr);
    ~Flow() override;

    void update(double dt) override;
    void onChildAdded(Node* child) override;
    void onChildRemoved(Node* child) override;
    void im() override;

    void reflow();
    void updateLimits();
    // Sets needReflow: the caller is about to change the record.
    ChildProps& getProps(Node* child);
    ChildProps& findProps(Node* child);
    void setChildValues(Node* child, int32_t a, int32_t b);

    static const char* layoutName(Layout layout);
    static const char* alignName(Align align);

    bool needReflow = true;
    std::optional<Align> halign;
    std::optional<Align> valign;
    std::optional<int32_t> lineHeight;
    std::optional<int32_t> colWidth;
    // 0: the flow takes the size of its content; otherwise rows and columns are exactly
    // lineHeight / colWidth when those are non-zero, the stack box is the maximum size and the
    // computed size is clamped to the maximum.
    int32_t sizeMode = 0;
    int32_t paddingLeft = 0;
    int32_t paddingTop = 0;
    int32_t paddingRight = 0;
    int32_t paddingBottom = 0;
    int32_t horizontalSpacing = 0;
    int32_t verticalSpacing = 0;
    Layout layout = Layout::Horizontal;
    bool multiline = false;
    bool reverse = false;
    bool fitSceneWidth = false;
    bool fitSceneHeight = false;
    std::vector<ChildProps> props;
    float calculatedWidth = 0.0f;
    float calculatedHeight = 0.0f;
    float contentWidth = 0.0f;
    float contentHeight = 0.0f;
    float constraintWidth = -1.0f;
    float constraintHeight = -1.0f;
    float realMaxWidth = -1.0f;
    float realMaxHeight = -1.0f;
    int32_t realMinWidth = -1;
    int32_t realMinHeight = -1;
    bool inConstraintUpdate = false;
    bool reflowSuspended = false;
    rd::Sig onReflowStart;
    rd::Sig onReflowEnd;
    std::optional<int32_t> minWidth;
    std::optional<int32_t> maxWidth;
    std::optional<int32_t> minHeight;
    std::optional<int32_t> maxHeight;
    // Stored for the owner; the layout never reads it.
    std::unordered_map<Node*, std::pair<int32_t, int32_t>> childValues;

private:
    // The state of one layout run.
    struct Run
    {
        int32_t n = 0;
        int32_t limitW = 0;
        int32_t limitH = 0;
        bool hasMaxW = false;
        bool hasMaxH = false;
        int32_t innerLimitW = 0;
        int32_t innerLimitH = 0;
        Align defH = Align::Left;
        Align defV = Align::Top;
        // Row height (horizontal) or column width (vertical).
        int32_t lineSize = 0;
        int32_t lineStart = 0;
        int32_t lineMax = 0;
        int32_t linePos = 0;
        int32_t width = 0;
        int32_t height = 0;
    };

    // Child and record i of the layout order.
    size_t at(const Run& r, int32_t i) const { return static_cast<size_t>(reverse ? r.n - 1 - i : i); }
    // Visible and not an absolute child without its own alignment.
    bool takesPart(size_t index) const;
    void measure(size_t index, bool applyMinimums);
    // The constraint from the scene (-1 per axis without its flag or without a scene).
    void sceneConstraint(float& w, float& h);
    void layoutHorizontal(Run& r);
    void layoutVertical(Run& r);
    void layoutStack(Run& r);
    void alignLine(Run& r, int32_t end);
    void alignColumn(Run& r, int32_t end);
    int32_t restWidth(const Run& r, int32_t from) const;
    int32_t restHeight(const Run& r, int32_t from) const;
    void syncRecords();
    void imBody();

    // The record of the child last taken out, kept for it when it comes straight back (a
    // move within the flow goes out and back in).
    struct Moving
    {
        Node* node = nullptr;
        uint64_t uid = 0;
        ChildProps props;
    };

    ChildProps m_dummy;
    Moving m_moving;
};

} // namespace r2
