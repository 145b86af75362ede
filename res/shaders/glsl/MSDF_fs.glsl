// The MSDF family's fragment stage: coverage from the median of the three distance channels,
// antialiased over one screen pixel, times the Basic colour path.
#if defined(TEXTURE) || defined(TEXTURE_ALPHA_ONLY)
uniform sampler2D uTexture0;
in vec2 vUV;
#endif
#ifdef VERTEX_COLOR
in vec4 vColor;
#endif
#if defined(UNIFORM_COLOR) || defined(TEXTURE_ALPHA_ONLY)
uniform vec4 uColor;
#endif
#ifdef HAS_COLOR_ADD
uniform vec4 uColorAdd;
#endif
#ifdef HAS_COLOR_MATRIX
uniform mat4 uColorMatrix;
#endif
out vec4 oColor;

// Distance range of the atlases in texels, as their generator writes them.
const float kPixelRange = 4.0;
const float kKillAlpha = 0.5;

float median(float r, float g, float b)
{
    return max(min(r, g), min(max(r, g), b));
}

#if defined(TEXTURE) || defined(TEXTURE_ALPHA_ONLY)
float glyphCoverage(vec2 uv)
{
    vec3 msd = texture(uTexture0, uv).rgb;
    vec2 unitRange = vec2(kPixelRange) / vec2(textureSize(uTexture0, 0));
    vec2 screenTexSize = vec2(1.0) / fwidth(uv);
    float screenPxRange = max(0.5 * dot(unitRange, screenTexSize), 1.0);
    float distance = median(msd.r, msd.g, msd.b) - 0.5;
    return clamp(distance * screenPxRange + 0.5, 0.0, 1.0);
}
#endif

void main()
{
    vec4 c = vec4(1.0);
#if defined(TEXTURE) || defined(TEXTURE_ALPHA_ONLY)
    float coverage = glyphCoverage(vUV);
#endif
#ifdef TEXTURE
    c.a = coverage;
#ifdef PREMUL_ALPHA
    c.rgb *= coverage;
#endif
#endif
#ifdef VERTEX_COLOR
#ifdef PREMUL_ALPHA
    c *= vec4(vColor.rgb * vColor.a, vColor.a);
#else
    c *= vColor;
#endif
#endif
#ifdef UNIFORM_COLOR
    c *= uColor;
#endif
#ifdef HAS_COLOR_MATRIX
    // As the Uber family: the colour is a row vector times the uploaded matrix.
    c = c * uColorMatrix;
#endif
#ifdef HAS_COLOR_ADD
    c.rgb += uColorAdd.rgb * uColorAdd.a * c.a;
#endif
#ifdef TEXTURE_ALPHA_ONLY
#ifdef KILL_ALPHA
    if (coverage <= kKillAlpha)
        discard;
#endif
    c = uColor;
#elif defined(KILL_ALPHA)
    if (c.a <= kKillAlpha)
        discard;
#endif
    oColor = c;
}
