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
#if defined(UNIFORM_COLOR) || defined(TEXTURE_ALPHA_ONLY)
// The tint is a vertex-stage constant handed on flat (unchanged): a tint that changes from draw
// to draw then leaves the fragment stage's state alone, which the software rasteriser copies
// whole each time it changes.
uniform vec4 uColor;
flat out vec4 vTint;
#endif

void main()
{
#if defined(TEXTURE) || defined(TEXTURE_ALPHA_ONLY)
    vUV = aTexcoord0;
#endif
#ifdef VERTEX_COLOR
    vColor = aColor;
#endif
#if defined(UNIFORM_COLOR) || defined(TEXTURE_ALPHA_ONLY)
    vTint = uColor;
#endif
    gl_Position = uModelViewProjection * vec4(aPosition, 1.0);
}
