#pragma once
// The red specks of wall debris and of blood: sixteen small squares thrown from a point, each a
// particle that falls back to a ground line below groundY, drawn from the shared generator in
// one fixed order (size, drop, angle, speed, rotation, friction, life, ground).

namespace r2 {
class Node;
}
namespace rd {
class AgentList;
}

void spawnRedSpecks(float x, float y, float groundY, r2::Node* parent, rd::AgentList* list);
