// The Uber family: the Basic family's inputs and every effect of the shader flags, one program
// per flag word asked for. gl_Position is computed exactly as in every other family, so the
// early-depth and depth-equal passes agree to the bit.
uniform mat4 uModelViewProjection;
invariant gl_Position;

in vec3 aPosition;
#if defined(TEXTURE) || defined(TEXTURE_ALPHA_ONLY)
in vec2 aTexcoord0;
out vec2 vUV;
#endif
#ifdef VERTEX_COLOR
in vec4 aColor;
out vec4 vColor;
#endif

void main()
{
#if defined(TEXTURE) || defined(TEXTURE_ALPHA_ONLY)
    vUV = aTexcoord0;
#endif
#ifdef VERTEX_COLOR
    vColor = aColor;
#endif
    gl_Position = uModelViewProjection * vec4(aPosition, 1.0);
}
