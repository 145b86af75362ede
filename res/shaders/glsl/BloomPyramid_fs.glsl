// The bloom pyramid's passes, one per define: PYRAMID_THRESHOLD keeps what is brighter than the
// threshold (with a soft knee) while halving the image, PYRAMID_DOWNSAMPLE halves it again, and
// PYRAMID_UPSAMPLE adds a tent-filtered smaller level to the level above it. Every pass writes
// opaque colour: the pyramid holds light to add, not coverage.
uniform sampler2D uTexture0;
uniform vec2 uInvTexResolution0;
#ifdef PYRAMID_UPSAMPLE
uniform sampler2D uTexture1;
#endif
#ifdef PYRAMID_THRESHOLD
uniform vec4 uThreshold; // threshold, threshold - knee, 2 knee, 0.25 / knee
#endif

in vec2 vUV;
out vec4 oColor;

// Four bilinear taps one texel off the centre: a 4 by 4 box of the source.
vec3 downsample(vec2 uv)
{
    vec2 d = uInvTexResolution0;
    vec3 c = texture(uTexture0, uv + vec2(-d.x, -d.y)).rgb;
    c += texture(uTexture0, uv + vec2(d.x, -d.y)).rgb;
    c += texture(uTexture0, uv + vec2(-d.x, d.y)).rgb;
    c += texture(uTexture0, uv + vec2(d.x, d.y)).rgb;
    return c * 0.25;
}

#ifdef PYRAMID_UPSAMPLE
// A 3 by 3 tent over the smaller level.
vec3 upsample(vec2 uv)
{
    vec2 d = uInvTexResolution0;
    vec3 c = texture(uTexture0, uv).rgb * 4.0;
    c += (texture(uTexture0, uv + vec2(-d.x, 0.0)).rgb + texture(uTexture0, uv + vec2(d.x, 0.0)).rgb +
          texture(uTexture0, uv + vec2(0.0, -d.y)).rgb + texture(uTexture0, uv + vec2(0.0, d.y)).rgb) * 2.0;
    c += texture(uTexture0, uv + vec2(-d.x, -d.y)).rgb + texture(uTexture0, uv + vec2(d.x, -d.y)).rgb +
         texture(uTexture0, uv + vec2(-d.x, d.y)).rgb + texture(uTexture0, uv + vec2(d.x, d.y)).rgb;
    return c * (1.0 / 16.0);
}
#endif

void main()
{
#if defined(PYRAMID_THRESHOLD)
    vec3 c = downsample(vUV);
    float brightness = max(c.r, max(c.g, c.b));
    float soft = clamp(brightness - uThreshold.y, 0.0, uThreshold.z);
    soft = soft * soft * uThreshold.w;
    float contribution = max(soft, brightness - uThreshold.x) / max(brightness, 1e-4);
    oColor = vec4(c * max(contribution, 0.0), 1.0);
#elif defined(PYRAMID_DOWNSAMPLE)
    oColor = vec4(downsample(vUV), 1.0);
#elif defined(PYRAMID_UPSAMPLE)
    oColor = vec4(upsample(vUV) + texture(uTexture1, vUV).rgb, 1.0);
#else
    oColor = texture(uTexture0, vUV);
#endif
}
