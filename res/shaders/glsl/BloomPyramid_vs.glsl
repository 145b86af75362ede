// The bloom pyramid's passes: one textured quad per level, drawn like any sprite.
uniform mat4 uModelViewProjection;

in vec3 aPosition;
in vec2 aTexcoord0;
out vec2 vUV;

void main()
{
    vUV = aTexcoord0;
    gl_Position = uModelViewProjection * vec4(aPosition, 1.0);
}
