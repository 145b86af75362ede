#pragma once
// A sprite that draws vertices given one by one, each with its own position, colour and texture
// coordinates, as a triangle list through the sprite's shader, blend and depth settings; a
// building block for code that makes its own geometry. Vertices past the last whole triangle
// are not drawn (but count in the bounds). A list larger than one transient allocation serves is
// drawn in several pieces. Main thread.

#include "Color.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"

#include "extern/EASTL/VantuConfig.h"

#include <memory>

namespace r2 {

class VertexArray : public Sprite
{
public:
    struct Vertex
    {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        r::Color color;
        float u = 0.0f;
        float v = 0.0f;
    };
    using VertexList = Vantu::vector<Vertex>;

    // Floats per vertex of the draw: x, y, z, u, v, r, g, b, a.
    static constexpr uint32_t kFloatsPerVertex = 9;

    explicit VertexArray(Node* parent = nullptr);
    ~VertexArray() override;

    void dispose() override;
    void reset() override;
    void getLocalContentBounds(Bounds& out) override;
    Node* clone(Node* target = nullptr) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return NT_VertexArray; }
    Tile* getTile() override;
    bool beginDraw(RenderContext* ctx) override;
    void drawGeometry(RenderContext* ctx) override;

    void addVertex(const Vertex& v) { vertices.push_back(v); }
    void clear();
    void backupVertices();
    // Nothing without a backup; with discard the backup is deleted after it is restored.
    void restoreVertices(bool discard);
    bool hasBackup() const { return verticesBackup != nullptr; }

    // 0 (triangle list); nothing else is drawn.
    uint8_t primitiveKind = 0;
    // Not owned; null draws untextured (vertex colours only).
    Vantu::Texture* texture = nullptr;
    Tile tile;
    VertexList vertices;
    std::unique_ptr<VertexList> verticesBackup;
    Vantu::vector<float> vertexBuffer;

private:
    void emptyGeometry();
};

} // namespace r2
