#include <inc/bom.glsl>
void main() {}
