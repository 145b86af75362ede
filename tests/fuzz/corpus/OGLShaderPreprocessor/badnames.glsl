// #include <inc/a.glsl>
#include </etc/passwd>
#include "../x"
#include <abc
#include ""
#include
