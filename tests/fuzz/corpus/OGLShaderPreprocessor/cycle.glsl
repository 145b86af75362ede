#include <inc/c.glsl>
