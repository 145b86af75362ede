// The Basic family's fragment stage. uColor arrives premultiplied when PREMUL_ALPHA is set (the
// draw interface multiplies it); vertex colours are premultiplied here.
#if defined(TEXTURE) || defined(TEXTURE_ALPHA_ONLY)
uniform sampler2D uTexture0;
in vec2 vUV;
#endif
#ifdef VERTEX_COLOR
in vec4 vColor;
#endif
#if defined(UNIFORM_COLOR) || defined(TEXTURE_ALPHA_ONLY)
flat in vec4 vTint; // uColor, from the vertex stage
#endif
out vec4 oColor;

// Alpha-tested texels: at or below this alpha they are discarded.
const float kKillAlpha = 0.5;

void main()
{
    vec4 c = vec4(1.0);
#ifdef TEXTURE
    c *= texture(uTexture0, vUV);
#endif
#ifdef VERTEX_COLOR
#ifdef PREMUL_ALPHA
    c *= vec4(vColor.rgb * vColor.a, vColor.a);
#else
    c *= vColor;
#endif
#endif
#ifdef UNIFORM_COLOR
    c *= vTint;
#endif
#ifdef TEXTURE_ALPHA_ONLY
    // Picking: the id colour wherever the texture is opaque enough.
    float coverage = texture(uTexture0, vUV).a;
#ifdef KILL_ALPHA
    if (coverage <= kKillAlpha)
        discard;
#endif
    c = vTint;
#elif defined(KILL_ALPHA)
    if (c.a <= kKillAlpha)
        discard;
#endif
    oColor = c;
}
