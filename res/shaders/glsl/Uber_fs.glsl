// The Uber family's fragment stage: the Basic colour path, then the effects of the shader flags.
// Colours are premultiplied where PREMUL_ALPHA is set, straight otherwise; effects keep that.
#if defined(TEXTURE) || defined(TEXTURE_ALPHA_ONLY)
uniform sampler2D uTexture0;
in vec2 vUV;
#endif
#if defined(HAS_DISPLACE) || defined(HAS_BLOOM_PYRAMID) || (defined(HAS_DISSOLVE) && defined(DISSOLVE_USE_TEXTURE))
uniform sampler2D uTexture1;
#endif
#ifdef VERTEX_COLOR
in vec4 vColor;
#endif
#if defined(UNIFORM_COLOR) || defined(TEXTURE_ALPHA_ONLY)
flat in vec4 vTint; // uColor, from the vertex stage
#endif

uniform float uTime;
uniform vec2 uTexResolution0;
uniform vec2 uInvTexResolution0;
#ifdef HAS_RENDER_RES
uniform vec2 uRenderRes;
#endif

#ifdef HAS_GBLUR
const int kMaxBlurTaps = 255;
uniform float uKernel[kMaxBlurTaps];
uniform vec2 uSampleOffsetsXY[kMaxBlurTaps];
uniform int uNbSamples;
#endif
#ifdef HAS_BLOOM
uniform float uPass;
uniform vec4 uMul;
uniform vec3 uLuminanceVector;
#endif
#ifdef HAS_RGB_OFFSET
uniform float uRGBOffset[6];
#endif
#ifdef HAS_GLITCH
uniform vec4 uGlitchParams; // amount, big glitch amount, vertical, resolution divider
#endif
#ifdef HAS_DISPLACE
uniform vec2 uDisplaceAmount;
#endif
#ifdef HAS_COLOR_MATRIX
uniform mat4 uColorMatrix;
#endif
#ifdef HAS_COLOR_ADD
uniform vec4 uColorAdd;
#endif
#ifdef HAS_DISSOLVE
uniform float uDissolveProgress;
uniform float uDissolveZoom;
#endif
#ifdef HAS_DITHERING
uniform float uDitherPattern[64];
#endif
#ifdef HAS_DISTORTION
uniform vec4 uDistortionAmount; // lens factor, 2 tan(a / 2), scale, amount
uniform float uDownloadTransitionAmount;
#endif
#ifdef HAS_CHROMATIC_ABERRATION
uniform vec2 uChromaticAberrationAmount; // intensity, samples
#endif
#ifdef HAS_BLOOM_PYRAMID
uniform float uBloomIntensity;
uniform vec3 uBloomColor;
#endif
#ifdef HAS_VIGNETTE
uniform vec3 uVignetteAmount; // intensity, smoothness, roundness
uniform vec3 uVignetteColor;
#endif

out vec4 oColor;

// Alpha-tested texels: at or below this alpha they are discarded.
const float kKillAlpha = 0.5;

float hash12(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

float valueNoise(vec2 p)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash12(i), hash12(i + vec2(1.0, 0.0)), u.x), mix(hash12(i + vec2(0.0, 1.0)), hash12(i + vec2(1.0, 1.0)), u.x), u.y);
}

#ifdef TEXTURE
vec2 effectCoordinates(vec2 uv)
{
#ifdef HAS_DISTORTION
    // Barrel (positive amount) or pincushion lens around the centre, then the download
    // transition: rows slide sideways as it grows.
    if (uDistortionAmount.w != 0.0)
    {
        vec2 centred = (uv - 0.5) * 2.0;
        float r = length(centred);
        float theta = atan(r * uDistortionAmount.y);
        float lens = uDistortionAmount.w > 0.0 ? (r > 0.0 ? theta / (r * uDistortionAmount.y) : 1.0) : 1.0 + r * r * uDistortionAmount.x * 0.01;
        uv = 0.5 + centred * lens * 0.5 / max(uDistortionAmount.z, 1e-4);
    }
    uv.x += uDownloadTransitionAmount * (hash12(vec2(floor(uv.y * 64.0), floor(uTime * 12.0))) - 0.5);
#endif
#ifdef HAS_GLITCH
    {
        float rows = max(uTexResolution0.y / max(uGlitchParams.w, 1.0), 1.0);
        float row = floor(uv.y * rows);
        float t = floor(uTime * 20.0);
        float n = hash12(vec2(row, t));
        float big = hash12(vec2(floor(uv.y * 4.0), t));
        uv.x += (n - 0.5) * uGlitchParams.x * step(0.8, n) + (big - 0.5) * uGlitchParams.y * step(0.95, big);
        uv.y += (hash12(vec2(t, row)) - 0.5) * uGlitchParams.z * 0.05;
    }
#endif
#ifdef HAS_DISPLACE
    uv += (texture(uTexture1, uv).rg - 0.5) * uDisplaceAmount;
#endif
    return uv;
}

vec4 sampleSource(vec2 uv)
{
#if defined(HAS_GBLUR)
    // Taps are summed premultiplied, so transparent texels add no colour; a straight-alpha
    // source gets its sum back in straight form for its blend.
    vec4 sum = vec4(0.0);
    int taps = min(uNbSamples, kMaxBlurTaps);
    for (int i = 0; i < taps; ++i)
    {
        vec4 t = texture(uTexture0, uv + uSampleOffsetsXY[i]);
#ifndef PREMUL_ALPHA
        t.rgb *= t.a;
#endif
        sum += t * uKernel[i];
    }
#ifndef PREMUL_ALPHA
    sum.rgb = sum.a > 0.0 ? sum.rgb / sum.a : vec3(0.0);
#endif
    return sum;
#elif defined(HAS_RGB_OFFSET)
    vec4 base = texture(uTexture0, uv);
    vec4 r = texture(uTexture0, uv + vec2(uRGBOffset[0], uRGBOffset[1]));
    vec4 g = texture(uTexture0, uv + vec2(uRGBOffset[2], uRGBOffset[3]));
    vec4 b = texture(uTexture0, uv + vec2(uRGBOffset[4], uRGBOffset[5]));
    return vec4(r.r, g.g, b.b, max(base.a, max(r.a, max(g.a, b.a))));
#elif defined(HAS_CHROMATIC_ABERRATION)
    // Red and blue drift apart towards the edges, averaged over a few samples.
    int samples = int(clamp(uChromaticAberrationAmount.y, 1.0, 16.0));
    vec2 spread = (uv - 0.5) * uChromaticAberrationAmount.x * 0.02;
    vec4 acc = vec4(0.0);
    for (int i = 0; i < samples; ++i)
    {
        float k = (float(i) + 1.0) / float(samples);
        acc.r += texture(uTexture0, uv + spread * k).r;
        acc.g += texture(uTexture0, uv).g;
        acc.b += texture(uTexture0, uv - spread * k).b;
        acc.a += texture(uTexture0, uv).a;
    }
    return acc / float(samples);
#elif defined(HAS_FXAA)
    // A light edge-directed smoothing on luma.
    vec2 px = uInvTexResolution0;
    vec3 luma = vec3(0.299, 0.587, 0.114);
    vec4 m = texture(uTexture0, uv);
    float lN = dot(texture(uTexture0, uv + vec2(0.0, -px.y)).rgb, luma);
    float lS = dot(texture(uTexture0, uv + vec2(0.0, px.y)).rgb, luma);
    float lW = dot(texture(uTexture0, uv + vec2(-px.x, 0.0)).rgb, luma);
    float lE = dot(texture(uTexture0, uv + vec2(px.x, 0.0)).rgb, luma);
    vec2 dir = vec2(lS - lN, lW - lE);
    if (dot(dir, dir) < 1e-4)
        return m;
    dir = normalize(dir) * px * 0.5;
    return 0.5 * (texture(uTexture0, uv + dir) + texture(uTexture0, uv - dir));
#else
    return texture(uTexture0, uv);
#endif
}
#endif

void main()
{
    vec4 c = vec4(1.0);
#ifdef TEXTURE
    vec2 uv = effectCoordinates(vUV);
    c *= sampleSource(uv);
#elif defined(TEXTURE_ALPHA_ONLY)
    vec2 uv = vUV;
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

#ifdef HAS_BLOOM
    // Bright pass: what is brighter than the pass level, scaled.
    float luminance = dot(c.rgb, uLuminanceVector);
    c.rgb *= max(luminance - uPass, 0.0) / max(luminance, 1e-4);
    c *= uMul;
#endif
#ifdef HAS_COLOR_MATRIX
    // The colour library's matrices act on the colour as a row vector (each row holds what one
    // input channel gives the outputs); the uploaded floats are that matrix, column by column.
    c = c * uColorMatrix;
#endif
#ifdef HAS_COLOR_ADD
    c.rgb += uColorAdd.rgb * uColorAdd.a * c.a;
#endif
#if defined(HAS_BLOOM_PYRAMID) && defined(TEXTURE)
    c.rgb += texture(uTexture1, uv).rgb * uBloomColor * uBloomIntensity;
#endif
#if defined(HAS_DISSOLVE) && (defined(TEXTURE) || defined(TEXTURE_ALPHA_ONLY))
    {
        float zoom = uDissolveZoom == 0.0 ? 1.0 : uDissolveZoom;
#ifdef DISSOLVE_USE_TEXTURE
        float noise = texture(uTexture1, uv * zoom).r;
#else
        float noise = valueNoise(uv * zoom * max(uTexResolution0.x, 1.0) * 0.125);
#endif
#ifdef RENDER_NOISE
        c = vec4(vec3(noise) * c.a, c.a);
#else
        if (noise < uDissolveProgress)
            discard;
#endif
    }
#endif
#if defined(HAS_VIGNETTE) && defined(HAS_RENDER_RES)
    {
        vec2 p = gl_FragCoord.xy / max(uRenderRes, vec2(1.0));
        vec2 d = (p - 0.5) * uVignetteAmount.x;
        d.x *= mix(1.0, uRenderRes.x / max(uRenderRes.y, 1.0), clamp(uVignetteAmount.z, 0.0, 1.0));
        float v = pow(clamp(1.0 - dot(d, d), 0.0, 1.0), max(uVignetteAmount.y, 1e-3));
        c.rgb = mix(uVignetteColor * c.a, c.rgb, v);
    }
#endif
#ifdef HAS_DITHERING
    {
        ivec2 cell = ivec2(mod(gl_FragCoord.xy, 8.0));
        if (c.a <= uDitherPattern[cell.x + 8 * cell.y])
            discard;
    }
#endif

#ifdef TEXTURE_ALPHA_ONLY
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
