x
#include <inc/a.glsl>
y
#include "inc/b.glsl" // again
z