/*
 * Holds the GLSL source texts of the renderer's programs as raw string constants in
 * posella::shaders. materialVertex pairs with materialFragment to shade scene geometry, or with
 * depthFragment for passes that need only depth. fullscreenVertex supplies the uv read by the
 * full-screen passes, which build environment maps and the DFG table, draw the background, reflect
 * the floor in screen space and run the post chain from depth of field through bloom to the final
 * grade. No text has a #version line, and several use macros they never define
 * (POSELLA_LIGHTING_MODEL, SAMPLES, DOF and others), so each compiles only after a prelude that
 * supplies them.
 */
#include "render/shader_sources.h"

namespace posella::shaders {

// Vertex stage of every material program. The attributes become a PosellaGeometry that
// posellaGeometryHook may rewrite; holding only its //@GEOMETRY_BODY marker, the hook leaves the
// geometry as read. The result then goes through posellaWorldFromLocal, posellaCameraFromWorld and
// posellaClipFromCamera in turn. The v-prefixed outputs must keep the names materialFragment
// reads. The normal leaves unnormalised, because materialFragment normalises it after
// interpolation. In the mirrored pass the clip distance is the world point's dot product with
// worldClipPlane. With a plane of (0, 1, 0, 0), a point at height -2 gets -2 and is cut away, once
// GL_CLIP_DISTANCE0 is enabled.
const char* const materialVertex = R"GLSL(
in vec3 inPosition;
in vec3 inNormal;
in vec2 inTexcoord;

uniform mat4 posellaWorldFromLocal;
uniform mat4 posellaCameraFromWorld;
uniform mat4 posellaClipFromCamera;
uniform mat3 cameraNormalFromLocal;
uniform float posellaTime;
uniform float posellaOpacity;
// World-space plane that clips the mirrored scene of the floor reflection.
uniform vec4 worldClipPlane;

out vec3 vCameraPosition;
out vec3 vCameraNormal;
out vec2 vTexcoord;
out vec3 vWorldPosition;
// The depth pre-pass and the shading pass must land on the very same depths.
invariant gl_Position;

struct PosellaGeometry {
    vec4 position;
    vec3 normal;
    vec2 texcoord;
};

//@GEOMETRY_DECLARATIONS

void posellaGeometryHook(inout PosellaGeometry _geometry) {
//@GEOMETRY_BODY
}

void main() {
    PosellaGeometry g = PosellaGeometry(vec4(inPosition, 1.0), inNormal, inTexcoord);
    posellaGeometryHook(g);
    vec4 world = posellaWorldFromLocal * g.position;
#ifdef POSELLA_REFLECTION
    // Only the mirrored pass clips: a clip distance on every draw would send all triangles
    // through the software clipper.
    gl_ClipDistance[0] = dot(world, worldClipPlane);
#endif
    vec4 cameraPosition = posellaCameraFromWorld * world;
    vWorldPosition = world.xyz;
    vCameraPosition = cameraPosition.xyz;
    vCameraNormal = cameraNormalFromLocal * g.normal;
    vTexcoord = g.texcoord;
    gl_Position = posellaClipFromCamera * cameraPosition;
}
)GLSL";

// Fragment stage with no colour output, for passes that need only depth: the rasteriser still
// writes each fragment's depth. When linked with materialVertex, the invariant gl_Position there
// lets a depth written here match the shading pass exactly. No surface hook, transparency or
// normal map runs, so none of them changes the depth this leaves.
const char* const depthFragment = R"GLSL(
void main() {}
)GLSL";

// Shades one fragment in a fixed order: fill PosellaSurface from interpolants and sample* reads,
// run the surface hook, renormalise its normal, derive coverage, light by the compiled model, add
// the floor mirror, premultiply, run the fragment hook, then apply fog, the mirror fade and
// posellaOpacity. sample*, reflectiveMap, reflectiveColor, reflectiveIntensity and normalIntensity
// are not declared in this text, so it compiles only once the //@ lines are filled. Coverage
// example: mode 0 without luminance coverage, with transparent.a 1, transparency 0.5 and diffuse
// alpha 0.8, gives 0.4; mode 1 with a white transparent gives 0. Fog blends toward fogColor times
// alpha, keeping colour premultiplied.
const char* const materialFragment = R"GLSL(
in vec3 vCameraPosition;
in vec3 vCameraNormal;
in vec2 vTexcoord;
in vec3 vWorldPosition;

layout(location = 0) out vec4 fragColor;

uniform mat4 posellaWorldFromLocal;
uniform mat4 posellaCameraFromWorld;
uniform mat4 posellaClipFromCamera;
uniform float posellaTime;
uniform float posellaOpacity;

// 0 physically based, 1 Blinn, 2 constant: compiled in, so the other models cost nothing.
const int lightingModel = POSELLA_LIGHTING_MODEL;
uniform float transparency;
uniform int transparencyMode;  // 0 aOne, 1 rgbZero
uniform bool transparentLuminanceCoverage;
uniform float shininess;
uniform float fresnelExponent;
uniform bool locksAmbientWithDiffuse;
uniform bool reflectiveIsEnvironment;

//@PROPERTIES

const int MAX_LIGHTS = 8;
uniform vec4 lightPosition[MAX_LIGHTS];   // camera space; w: 0 directional, 1 omni, 2 spot
uniform vec3 lightDirection[MAX_LIGHTS];  // camera space, the way the light travels
uniform vec3 lightColor[MAX_LIGHTS];      // linear, scaled by intensity / 1000
uniform vec3 lightAttenuation[MAX_LIGHTS];  // start, end, exponent
uniform vec2 lightSpot[MAX_LIGHTS];       // cos(outer / 2), cos(inner / 2)
uniform vec4 lightShadowColor[MAX_LIGHTS];

uniform sampler2DShadow shadowMap0;
uniform sampler2DShadow shadowMap1;
uniform mat4 shadowFromCamera[2];
uniform vec4 shadowParams[2];  // radius in texels, taps, normal offset, texel size

uniform samplerCube environmentSpecular;
uniform sampler2D dfgTable;
uniform vec3 shIrradiance[9];
uniform float environmentIntensity;
uniform float environmentMaxLod;
uniform mat3 worldFromCameraRotation;
uniform vec3 ambientColor;

uniform vec3 fogParams;  // start, end, exponent
uniform vec3 fogColor;

uniform float floorReflectivity;
uniform sampler2D reflectionMap;
uniform vec2 viewportSize;

// Reflection pass: fade of the mirrored scene with height above the floor.
uniform vec4 reflectionPlane;
uniform vec2 reflectionFalloff;

const float PI = 3.14159265359;

struct PosellaSurface {
    vec4 diffuse;
    vec4 specular;
    vec4 emission;
    vec4 transparent;
    vec4 reflective;
    float metalness;
    float roughness;
    float clearCoat;
    float clearCoatRoughness;
    float ambientOcclusion;
    float shininess;
    float fresnelExponent;
    vec3 position;
    vec3 normal;
    vec3 view;
    vec2 texcoord;
};

struct PosellaOutput {
    vec4 color;
};

//@SURFACE_DECLARATIONS
//@FRAGMENT_DECLARATIONS

void posellaSurfaceHook(inout PosellaSurface _surface) {
//@SURFACE_BODY
}

void posellaFragmentHook(inout PosellaOutput _output, in PosellaSurface _surface) {
//@FRAGMENT_BODY
}

// Four taps at two radii, a quarter turn apart; the per-pixel turn fills the disc in between.
const vec2 shadowTaps[4] = vec2[](
    vec2(0.42, 0.18), vec2(-0.37, 0.88), vec2(-0.18, -0.42), vec2(0.88, -0.37));

float interleavedNoise(vec2 pixel) {
    return fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.00583715))));
}

// Soft shadow: up to 4 bilinear taps (each four hardware compares, so at most 16 compares) on a
// Poisson disc turned per pixel; the loop has constant bounds and the penumbra is smooth
// instead of banded.
float shadowLookup(sampler2DShadow map, mat4 fromCamera, vec4 params, vec3 position, vec3 normal) {
    vec4 p = fromCamera * vec4(position + normal * params.z, 1.0);
    vec3 coord = p.xyz / p.w;
    if (coord.x <= 0.0 || coord.x >= 1.0 || coord.y <= 0.0 || coord.y >= 1.0 || coord.z >= 1.0)
        return 1.0;
    float angle = 6.2831853 * interleavedNoise(gl_FragCoord.xy);
    mat2 turn = mat2(cos(angle), sin(angle), -sin(angle), cos(angle));
    int taps = int(params.y);
    vec2 radius = vec2(params.x * params.w);
    float lit = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (i >= taps) break;
        lit += texture(map, vec3(coord.xy + turn * shadowTaps[i] * radius, coord.z));
    }
    return lit / float(max(taps, 1));
}

float shadowFactor(int slot, vec3 position, vec3 normal) {
#ifdef POSELLA_REFLECTION
    return 1.0;
#else
    if (slot == 0) return shadowLookup(shadowMap0, shadowFromCamera[0], shadowParams[0], position, normal);
    if (slot == 1) return shadowLookup(shadowMap1, shadowFromCamera[1], shadowParams[1], position, normal);
    return 1.0;
#endif
}

vec3 irradianceSH(vec3 n) {
    return max(shIrradiance[0]
        + shIrradiance[1] * n.y + shIrradiance[2] * n.z + shIrradiance[3] * n.x
        + shIrradiance[4] * (n.x * n.y) + shIrradiance[5] * (n.y * n.z)
        + shIrradiance[6] * (3.0 * n.z * n.z - 1.0) + shIrradiance[7] * (n.x * n.z)
        + shIrradiance[8] * (n.x * n.x - n.y * n.y), vec3(0.0));
}

vec3 diffuseAmbient(vec3 cameraNormal) {
    vec3 ambient = ambientColor;
#if POSELLA_ENVIRONMENT
    ambient += irradianceSH(worldFromCameraRotation * cameraNormal) * environmentIntensity;
#endif
    return ambient;
}

vec3 specularEnvironment(vec3 cameraDirection, float roughness) {
#if !POSELLA_ENVIRONMENT
    return vec3(0.0);
#else
    vec3 d = worldFromCameraRotation * cameraDirection;
    return textureLod(environmentSpecular, d, roughness * environmentMaxLod).rgb
        * environmentIntensity;
#endif
}

vec2 equirectUV(vec3 d) {
    return vec2(0.5 + atan(d.x, -d.z) / (2.0 * PI), acos(clamp(d.y, -1.0, 1.0)) / PI);
}

// Light arriving at the surface from light i (irradiance at normal incidence) and the
// direction towards it, both in camera space. The light's kind, shadow slot and fade are
// literals at every call, so only the code for this light's shape remains.
vec3 incomingLight(int i, int type, int slot, bool attenuates, vec3 position, vec3 normal,
                   out vec3 toLight) {
    vec3 color = lightColor[i];
    if (type == 0) {
        toLight = -lightDirection[i];
    } else {
        vec3 offset = lightPosition[i].xyz - position;
        float distance = length(offset);
        toLight = offset / max(distance, 1e-6);
        if (attenuates) {
            vec3 att = lightAttenuation[i];
            float t = clamp((att.y - distance) / max(att.y - att.x, 1e-6), 0.0, 1.0);
            color *= pow(t, att.z);
        }
        if (type == 2) {
            float c = dot(-toLight, lightDirection[i]);
            color *= smoothstep(lightSpot[i].x, max(lightSpot[i].y, lightSpot[i].x + 1e-4), c);
        }
    }
    if (slot >= 0 && dot(normal, toLight) > 0.0) {
        float lit = shadowFactor(slot, position, normal);
        vec4 shadow = lightShadowColor[i];
        color *= mix(vec3(1.0), shadow.rgb, shadow.a * (1.0 - lit));
    }
    return color;
}

float distributionGGX(float nh, float a) {
    float a2 = a * a;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    return a2 / (PI * d * d);
}

float visibilitySmithGGX(float nv, float nl, float a) {
    float a2 = a * a;
    float gv = nl * sqrt(nv * nv * (1.0 - a2) + a2);
    float gl = nv * sqrt(nl * nl * (1.0 - a2) + a2);
    return 0.5 / max(gv + gl, 1e-5);
}

vec3 fresnelSchlick(vec3 f0, float vh) {
    return f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);
}

vec3 physicalLight(int i, int type, int slot, bool attenuates, PosellaSurface s) {
    vec3 n = s.normal, v = s.view;
    float nv = max(dot(n, v), 1e-4);
    float roughness = clamp(s.roughness, 0.03, 1.0);
    float a = roughness * roughness;
    float metal = clamp(s.metalness, 0.0, 1.0);
    vec3 albedo = s.diffuse.rgb;
    vec3 f0 = mix(vec3(0.04), albedo, metal);
    vec3 diffuseColor = albedo * (1.0 - metal);
    vec3 l;
    vec3 light = incomingLight(i, type, slot, attenuates, s.position, n, l);
    float nl = dot(n, l);
    if (nl <= 0.0) return vec3(0.0);
    vec3 h = normalize(l + v);
    float nh = max(dot(n, h), 0.0);
    float vh = max(dot(v, h), 0.0);
    vec3 f = fresnelSchlick(f0, vh);
    vec3 specular = f * distributionGGX(nh, a) * visibilitySmithGGX(nv, nl, a);
    vec3 diffuse = (1.0 - f) * diffuseColor / PI;
    // Platform units: intensity 1000 lights a white Lambert surface to 1.
    vec3 lit = (diffuse + specular) * light * nl * PI;
#if POSELLA_CLEAR_COAT
    float coat = clamp(s.clearCoat, 0.0, 1.0);
    float coatA = max(s.clearCoatRoughness, 0.03);
    coatA *= coatA;
    if (coat > 0.0) {
        float fc = coat * (0.04 + 0.96 * pow(1.0 - vh, 5.0));
        lit = lit * (1.0 - fc) + fc * distributionGGX(nh, coatA)
            * visibilitySmithGGX(nv, nl, coatA) * light * nl * PI;
    }
#endif
    return lit;
}

vec3 shadePhysical(PosellaSurface s) {
    vec3 n = s.normal, v = s.view;
    float nv = max(dot(n, v), 1e-4);
    float roughness = clamp(s.roughness, 0.03, 1.0);
    float metal = clamp(s.metalness, 0.0, 1.0);
    vec3 albedo = s.diffuse.rgb;
    vec3 f0 = mix(vec3(0.04), albedo, metal);
    vec3 diffuseColor = albedo * (1.0 - metal);

    vec3 color = vec3(0.0);
//@PHYSICAL_LIGHTS

    vec2 dfg = texture(dfgTable, vec2(nv, roughness)).rg;
    vec3 ambientDiffuse = diffuseAmbient(n) * diffuseColor;
#ifdef POSELLA_REFLECTION
    vec3 ambientSpecular = (f0 * dfg.x + dfg.y) * diffuseAmbient(reflect(-v, n));
#else
    vec3 ambientSpecular = specularEnvironment(reflect(-v, n), roughness) * (f0 * dfg.x + dfg.y);
#endif
    vec3 ambient = (ambientDiffuse + ambientSpecular) * s.ambientOcclusion;
#if POSELLA_CLEAR_COAT
    float coat = clamp(s.clearCoat, 0.0, 1.0);
    float coatA = max(s.clearCoatRoughness, 0.03);
    coatA *= coatA;
    float coatFresnel = coat * (0.04 + 0.96 * pow(1.0 - nv, 5.0));
    if (coat > 0.0)
        ambient = ambient * (1.0 - coatFresnel)
            + coatFresnel * specularEnvironment(reflect(-v, n), sqrt(coatA));
#endif
    return color + ambient + s.emission.rgb;
}

vec3 blinnLight(int i, int type, int slot, bool attenuates, PosellaSurface s) {
    vec3 n = s.normal, v = s.view;
    vec3 l;
    vec3 light = incomingLight(i, type, slot, attenuates, s.position, n, l);
    float nl = dot(n, l);
    if (nl <= 0.0) return vec3(0.0);
    vec3 h = normalize(l + v);
    return s.diffuse.rgb * light * nl
        + s.specular.rgb * light * pow(max(dot(n, h), 0.0), max(s.shininess, 1.0));
}

vec3 shadeBlinn(PosellaSurface s) {
    vec3 n = s.normal, v = s.view;
    vec3 color = vec3(0.0);
//@BLINN_LIGHTS
    color += diffuseAmbient(n) * (locksAmbientWithDiffuse ? s.diffuse.rgb : vec3(1.0))
        * s.ambientOcclusion;
    if (any(greaterThan(s.reflective.rgb, vec3(0.0)))) {
        vec3 r = reflect(-v, n);
        float fresnel = s.fresnelExponent > 0.0
            ? pow(1.0 - clamp(dot(n, v), 0.0, 1.0), s.fresnelExponent) : 1.0;
        vec3 environment;
        if (reflectiveIsEnvironment) {
            environment = texture(reflectiveMap, equirectUV(worldFromCameraRotation * r)).rgb
                * reflectiveColor.rgb * reflectiveIntensity;
            environment *= s.reflective.a;
        } else {
#ifdef POSELLA_REFLECTION
            environment = diffuseAmbient(r) * s.reflective.rgb;
#else
            environment = specularEnvironment(r, 0.0) * s.reflective.rgb;
#endif
        }
        color += environment * fresnel;
    }
    return color + s.emission.rgb;
}

vec3 perturbNormal(vec3 n, vec3 position, vec2 uv, vec3 mapNormal) {
    vec3 dp1 = dFdx(position), dp2 = dFdy(position);
    vec2 duv1 = dFdx(uv), duv2 = dFdy(uv);
    vec3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float scale = inversesqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
    // Texture rows run downwards, so +v points against the bitangent.
    return normalize(mat3(t * scale, -b * scale, n) * mapNormal);
}

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

void main() {
    PosellaSurface _surface;
    _surface.texcoord = vTexcoord;
    _surface.position = vCameraPosition;
    _surface.view = normalize(-vCameraPosition);
    vec3 n = normalize(vCameraNormal);
    if (!gl_FrontFacing) n = -n;
#if POSELLA_NORMAL_MAP
    vec3 mapNormal = sampleNormal(vTexcoord).xyz * 2.0 - 1.0;
    mapNormal.xy *= normalIntensity;
    n = perturbNormal(n, vCameraPosition, vTexcoord, normalize(mapNormal));
#endif
    _surface.normal = n;
    _surface.diffuse = sampleDiffuse(vTexcoord);
    _surface.specular = sampleSpecular(vTexcoord);
    _surface.emission = sampleEmission(vTexcoord);
    _surface.transparent = sampleTransparent(vTexcoord);
    _surface.reflective = reflectiveIsEnvironment ? vec4(1.0) : sampleReflective(vTexcoord);
    _surface.metalness = sampleMetalness(vTexcoord).r;
    _surface.roughness = sampleRoughness(vTexcoord).r;
    _surface.clearCoat = sampleClearCoat(vTexcoord).r;
    _surface.clearCoatRoughness = sampleClearCoatRoughness(vTexcoord).r;
    _surface.ambientOcclusion = sampleAmbientOcclusion(vTexcoord).r;
    _surface.shininess = shininess;
    _surface.fresnelExponent = fresnelExponent;

    posellaSurfaceHook(_surface);
    _surface.normal = normalize(_surface.normal);

    float coverage;
    if (transparencyMode == 1)
        coverage = 1.0 - luminance(_surface.transparent.rgb);
    else if (transparentLuminanceCoverage)
        coverage = luminance(_surface.transparent.rgb);
    else
        coverage = _surface.transparent.a;
    coverage = clamp(coverage * transparency * _surface.diffuse.a, 0.0, 1.0);

    vec3 color;
    if (lightingModel == 0)
        color = shadePhysical(_surface);
    else if (lightingModel == 1)
        color = shadeBlinn(_surface);
    else
        color = _surface.diffuse.rgb + _surface.emission.rgb;

#if !defined(POSELLA_REFLECTION) && POSELLA_FLOOR_REFLECTION
    vec4 mirrored = texture(reflectionMap, gl_FragCoord.xy / viewportSize);
    color += mirrored.rgb * floorReflectivity;
#endif

    PosellaOutput _output;
    _output.color = vec4(color * coverage, coverage);
    posellaFragmentHook(_output, _surface);

#if POSELLA_FOG
    {
        float t = clamp((length(vCameraPosition) - fogParams.x) / max(fogParams.y - fogParams.x, 1e-6), 0.0, 1.0);
        _output.color.rgb = mix(_output.color.rgb, fogColor * _output.color.a, pow(t, fogParams.z));
    }
#endif
#ifdef POSELLA_REFLECTION
    float height = dot(vec4(vWorldPosition, 1.0), reflectionPlane);
    float fade = reflectionFalloff.y > reflectionFalloff.x
        ? 1.0 - smoothstep(reflectionFalloff.x, reflectionFalloff.y, height) : 1.0;
    _output.color *= fade;
#endif
    fragColor = _output.color * posellaOpacity;
}
)GLSL";

// Draws one triangle large enough to cover the viewport, built from gl_VertexID alone with no
// vertex attributes. Vertices 0, 1 and 2 give p = (0, 0), (2, 0) and (0, 2), hence clip positions
// (-1, -1), (3, -1) and (-1, 3). The visible square is the part where p lies in 0..1, so across it
// uv runs from 0 at the left and bottom edges to 1 at the right and top. The full-screen fragment
// texts below declare in vec2 uv to receive this output.
const char* const fullscreenVertex = R"GLSL(
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)GLSL";

// The depth of a pixel's farthest sample, a little deeper still, so that a surface seen at any
// sample passes the depth test at the pixel centre despite rounding. SAMPLES is defined when the
// program is built for a target's sample count.
const char* const farthestSampleFragment = R"GLSL(
uniform sampler2DMS sampleDepth;
void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float farthest = texelFetch(sampleDepth, pixel, 0).r;
    for (int s = 1; s < SAMPLES; ++s) farthest = max(farthest, texelFetch(sampleDepth, pixel, s).r);
    gl_FragDepth = min(farthest + 1e-5, 1.0);
}
)GLSL";

// Needs SAMPLES equal to sampleDepth's sample count, since it reads samples 0 to SAMPLES-1. Depths
// are compared as camera distances through depthToDistance, not as raw window depths, and
// neighbours past the border clamp to the nearest edge pixel. A neighbour wins only when strictly
// nearer than half the own centre's error. With the own centre at 10.0 and a sample at 10.4, the
// bar starts at 0.2, so a neighbour at 10.3 (error 0.1) wins and one at 10.2 (error 0.2) does not.
// A sample exactly at its own centre's distance keeps the own colour. The output averages the
// chosen colours with equal weight.
const char* const reconstructFragment = R"GLSL(
// Multisampling at the cost of one shade per pixel: every sample's depth is known, but only the
// pixel centres were shaded. Each sample takes the colour of the pixel among its own and its
// eight neighbours whose centre lies nearest to it in depth, so an edge pixel blends its
// surfaces in the proportion they cover it, while a pixel inside one surface keeps its colour.
// The choice is made with selects over constant indices: a software rasteriser turns a
// per-pixel index into a local array into a scatter and gather for every lane.
out vec4 fragColor;
uniform sampler2D colorMap;
uniform sampler2D depthMap;
uniform sampler2DMS sampleDepth;
// Distance from the camera for a window depth d: (x d + y) / (z d + w).
uniform vec4 depthToDistance;

float distanceAt(float depth) {
    return (depthToDistance.x * depth + depthToDistance.y)
        / (depthToDistance.z * depth + depthToDistance.w);
}

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(depthMap, 0) - 1;
    float centre[9];
    vec4 color[9];
    for (int k = 0; k < 9; ++k) {
        ivec2 q = clamp(pixel + ivec2(k % 3 - 1, k / 3 - 1), ivec2(0), last);
        centre[k] = distanceAt(texelFetch(depthMap, q, 0).r);
        color[k] = texelFetch(colorMap, q, 0);
    }
    vec4 sum = vec4(0.0);
    for (int s = 0; s < SAMPLES; ++s) {
        float z = distanceAt(texelFetch(sampleDepth, pixel, s).r);
        // The pixel's own centre wins ties and near-ties: it lies on the same surface as most
        // of its samples, a neighbour only at an edge.
        float error = 0.5 * abs(centre[4] - z);
        vec4 chosen = color[4];
        for (int k = 0; k < 9; ++k) {
            float e = abs(centre[k] - z);
            bool nearer = e < error;
            error = nearer ? e : error;
            chosen = nearer ? color[k] : chosen;
        }
        sum += chosen;
    }
    fragColor = sum * (1.0 / float(SAMPLES));
}
)GLSL";

// Mode 0 writes the colour uniform unchanged. Mode 1 rebuilds the view ray from uv and tanHalfFov,
// turns it into world space and reads an equirectangular image, setting alpha to 1 so that
// background is opaque. Longitude comes from atan(x, -z) and latitude from acos(y): the forward
// ray (0, 0, -1) lands at st (0.5, 0.5), and straight up lands at v 0. equirectUV in
// materialFragment and equirectToCubeFragment use the same mapping, so reflections of the image
// line up with the background only while all three agree.
const char* const backgroundFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform int mode;  // 0 colour, 1 image
uniform vec4 color;  // linear, premultiplied
uniform sampler2D image;
uniform mat3 worldFromCameraRotation;
uniform vec2 tanHalfFov;  // x, y
uniform float intensity;
const float PI = 3.14159265359;
void main() {
    if (mode == 0) {
        fragColor = color;
        return;
    }
    vec3 d = normalize(worldFromCameraRotation
        * vec3((uv.x * 2.0 - 1.0) * tanHalfFov.x, (uv.y * 2.0 - 1.0) * tanHalfFov.y, -1.0));
    vec2 st = vec2(0.5 + atan(d.x, -d.z) / (2.0 * PI), acos(clamp(d.y, -1.0, 1.0)) / PI);
    // Explicit level: the longitude seam would otherwise pick the smallest mip.
    fragColor = vec4(textureLod(image, st, 0.0).rgb * intensity, 1.0);
}
)GLSL";

// Fills one cube face per draw. faceRotation turns the face's plane point (uv * 2 - 1, 1) into a
// world direction, which is read from the equirectangular source with the mapping
// backgroundFragment uses. An identity rotation with uv (0.5, 0.5) gives direction (0, 0, 1),
// which lands on the longitude seam at u 1.0. Reading level 0 explicitly keeps that seam, where
// the derivatives of u jump, from dropping to a tiny mip. Alpha is forced to 1.
const char* const equirectToCubeFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D equirect;
uniform mat3 faceRotation;
const float PI = 3.14159265359;
void main() {
    vec3 d = normalize(faceRotation * vec3(uv * 2.0 - 1.0, 1.0));
    vec2 st = vec2(0.5 + atan(d.x, -d.z) / (2.0 * PI), acos(clamp(d.y, -1.0, 1.0)) / PI);
    fragColor = vec4(textureLod(equirect, st, 0.0).rgb, 1.0);
}
)GLSL";

// Convolves the source cube with a GGX lobe for one roughness per draw, on the face chosen by
// faceRotation, taking both the view and the normal to be the output direction. The 128 Hammersley
// points give half-vectors h, and l mirrors n about h. Samples below the horizon are skipped and
// the rest are weighted by n·l. Each sample's mip level grows with the solid angle it stands for
// over that of one source texel: sourceSize 256 gives a texel of about 3.2e-5 steradians.
// Roughness 0 reads level 0 only. Levels above 0 blur only when the source cube has mips.
const char* const prefilterFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform samplerCube source;
uniform mat3 faceRotation;
uniform float roughness;
uniform float sourceSize;
const float PI = 3.14159265359;
const int SAMPLES = 128;

vec2 hammersley(int i, int n) {
    uint bits = uint(i);
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return vec2(float(i) / float(n), float(bits) * 2.3283064365386963e-10);
}

void main() {
    vec3 n = normalize(faceRotation * vec3(uv * 2.0 - 1.0, 1.0));
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 tx = normalize(cross(up, n));
    vec3 ty = cross(n, tx);
    float a = roughness * roughness;
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (int i = 0; i < SAMPLES; ++i) {
        vec2 xi = hammersley(i, SAMPLES);
        float phi = 2.0 * PI * xi.x;
        float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
        float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
        vec3 h = tx * (sinTheta * cos(phi)) + ty * (sinTheta * sin(phi)) + n * cosTheta;
        vec3 l = 2.0 * dot(n, h) * h - n;
        float nl = dot(n, l);
        if (nl <= 0.0) continue;
        // Sample a blurrier level where the lobe is wide so that few samples do not alias.
        float d = a * a / (PI * pow(cosTheta * cosTheta * (a * a - 1.0) + 1.0, 2.0));
        float pdf = d / 4.0 + 1e-4;
        float texel = 4.0 * PI / (6.0 * sourceSize * sourceSize);
        float sampleSolid = 1.0 / (float(SAMPLES) * pdf);
        float lod = roughness == 0.0 ? 0.0 : max(0.5 * log2(sampleSolid / texel) + 1.0, 0.0);
        sum += textureLod(source, l, lod).rgb * nl;
        weight += nl;
    }
    fragColor = vec4(sum / max(weight, 1e-4), 1.0);
}
)GLSL";

// Builds the table shadePhysical reads as dfgTable at (n·v, roughness). For each texel it
// importance-samples GGX half-vectors at that roughness and sums the Smith-weighted response,
// split by Fresnel. Red holds the part that scales f0 and green the part added to it, which
// shadePhysical combines as f0 * dfg.x + dfg.y. The visibility term and the 0.03 roughness floor
// match visibilitySmithGGX and physicalLight. At n·v = 1 on a smooth surface, h ≈ n, so vh ≈ 1,
// the Fresnel term ≈ 0 and visibility ≈ 0.25, giving g ≈ 1: red near 1, green near 0.
const char* const dfgFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
const float PI = 3.14159265359;
const int SAMPLES = 256;
vec2 hammersley(int i, int n) {
    uint bits = uint(i);
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return vec2(float(i) / float(n), float(bits) * 2.3283064365386963e-10);
}
void main() {
    float nv = max(uv.x, 1e-3);
    float roughness = max(uv.y, 0.03);
    float a = roughness * roughness;
    vec3 v = vec3(sqrt(1.0 - nv * nv), 0.0, nv);
    float scale = 0.0, bias = 0.0;
    for (int i = 0; i < SAMPLES; ++i) {
        vec2 xi = hammersley(i, SAMPLES);
        float phi = 2.0 * PI * xi.x;
        float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
        float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
        vec3 h = vec3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta);
        vec3 l = 2.0 * dot(v, h) * h - v;
        float nl = max(l.z, 0.0), nh = max(h.z, 0.0), vh = max(dot(v, h), 0.0);
        if (nl > 0.0) {
            float a2 = a * a;
            float gv = nl * sqrt(nv * nv * (1.0 - a2) + a2);
            float gl = nv * sqrt(nl * nl * (1.0 - a2) + a2);
            float vis = 0.5 / max(gv + gl, 1e-5);
            float g = vis * 4.0 * nl * vh / max(nh, 1e-5);
            float fc = pow(1.0 - vh, 5.0);
            scale += (1.0 - fc) * g;
            bias += fc * g;
        }
    }
    fragColor = vec4(scale / float(SAMPLES), bias / float(SAMPLES), 0.0, 1.0);
}
)GLSL";

// Screen-space reflection on the floor: march the mirrored view ray through the depth buffer
// and add what it meets, faded by distance, by the screen edge and by the floor's reflectivity.
const char* const ssrFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D colorMap;
uniform sampler2D depthMap;
uniform mat4 clipFromCamera;
uniform mat4 cameraFromClip;
uniform vec4 cameraFloorPlane;  // camera space: normal, distance
uniform float strength;
uniform float maxDistance;
uniform int steps;
vec3 cameraPosition(vec2 st) {
    float depth = texture(depthMap, st).r;
    vec4 p = cameraFromClip * vec4(st * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}
void main() {
    vec4 base = texture(colorMap, uv);
    fragColor = base;
    float depth = texture(depthMap, uv).r;
    if (depth >= 1.0 || strength <= 0.0) return;
    vec3 p = cameraPosition(uv);
    float height = dot(cameraFloorPlane.xyz, p) + cameraFloorPlane.w;
    if (abs(height) > 2e-3 * max(1.0, -p.z)) return;
    vec3 v = normalize(p);
    vec3 r = reflect(v, cameraFloorPlane.xyz);
    float stepLength = maxDistance / float(steps);
    for (int i = 1; i <= 64; ++i) {
        if (i > steps) break;
        vec3 q = p + r * (stepLength * float(i));
        vec4 clip = clipFromCamera * vec4(q, 1.0);
        vec2 st = clip.xy / clip.w * 0.5 + 0.5;
        if (st.x < 0.0 || st.x > 1.0 || st.y < 0.0 || st.y > 1.0) break;
        vec3 scene = cameraPosition(st);
        float behind = scene.z - q.z;  // > 0: the ray passed behind the visible surface
        if (behind > 0.0 && behind < stepLength * 2.0) {
            vec2 edge = smoothstep(vec2(0.0), vec2(0.1), st) * smoothstep(vec2(0.0), vec2(0.1), 1.0 - st);
            float fade = (1.0 - float(i) / float(steps)) * edge.x * edge.y;
            vec4 hit = texture(colorMap, st);
            fragColor = base + vec4(hit.rgb * strength * fade, 0.0) * base.a;
            return;
        }
    }
}
)GLSL";

// Depth of field, first step: half-resolution colour with the signed circle of confusion in
// pixels of that resolution (negative in front of the focus plane) in a second target.
const char* const dofPrepareFragment = R"GLSL(
in vec2 uv;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out float fragCoc;
uniform sampler2D colorMap;
uniform sampler2D depthMap;
uniform vec2 texel;  // of the full-resolution source
uniform vec2 depthParams;  // near, far
uniform vec3 lens;  // focus distance (m), coc scale (pixels · m), max radius (pixels)
float linearDepth(float d) {
    float z = d * 2.0 - 1.0;
    return 2.0 * depthParams.x * depthParams.y / (depthParams.y + depthParams.x - z * (depthParams.y - depthParams.x));
}
float coc(vec2 st) {
    float d = texture(depthMap, st).r;
    float z = linearDepth(d);
    if (d >= 1.0) z = depthParams.y;
    float c = lens.y * (z - lens.x) / max(z, 1e-4);
    return clamp(c, -lens.z, lens.z);
}
void main() {
    vec2 o = texel * 0.5;
    // The half-resolution pixel's centre is the corner of its four source pixels, where one
    // filtered read is their average.
    fragColor = texture(colorMap, uv);
    float c0 = coc(uv + vec2(-o.x, -o.y)), c1 = coc(uv + vec2(o.x, -o.y));
    float c2 = coc(uv + vec2(-o.x, o.y)), c3 = coc(uv + vec2(o.x, o.y));
    // Keep the largest foreground blur so near objects bleed over sharp ones behind them.
    float nearest = min(min(c0, c1), min(c2, c3));
    fragCoc = nearest < 0.0 ? nearest : max(max(c0, c1), max(c2, c3));
}
)GLSL";

// Gather with the taps of a disc warped to the aperture's polygon: each tap's radius is scaled
// by the polygon's radius at its angle, so highlights open into the blades' shape. The taps are
// the same for every pixel of a frame and are worked out once, outside the shader.
const char* const dofGatherFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D colorMap;
uniform sampler2D cocMap;
uniform vec2 texel;  // half resolution
// Up to three rings of 8, 16 and 24 taps: enough for smooth discs at half resolution. Each is
// an offset in half-resolution pixels and its length.
const int MAX_TAPS = 48;
uniform vec3 taps[MAX_TAPS];
uniform int tapCount;
void main() {
    float centerCoc = texture(cocMap, uv).r;
    vec4 sum = texture(colorMap, uv);
    float weight = 1.0;
    for (int k = 0; k < MAX_TAPS; ++k) {
        if (k >= tapCount) break;
        vec2 st = uv + taps[k].xy * texel;
        float sampleCoc = texture(cocMap, st).r;
        // A tap counts when its own blur reaches the centre, or when the centre is itself
        // blurred that far and the tap lies behind it.
        float reach = abs(sampleCoc);
        float spread = sampleCoc < centerCoc ? reach : min(reach, abs(centerCoc));
        float w = clamp(spread - taps[k].z + 1.0, 0.0, 1.0);
        sum += texture(colorMap, st) * w;
        weight += w;
    }
    fragColor = sum / weight;
}
)GLSL";

// Bloom works on premultiplied colour: the knee weighs whole RGBA texels, so glow that spreads
// over a transparent background carries its own coverage and composites without dark or light
// fringes. With depth of field (DOF defined 1) the blurred picture is blended in here as in the
// final pass, so that out-of-focus highlights glow as blurred discs.
const char* const bloomPrefilterFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D colorMap;
uniform sampler2D blurMap;
uniform sampler2D cocMap;
uniform vec4 knee;  // threshold, threshold - knee, 2 knee, 0.25 / knee
uniform float exposure;
void main() {
    // At the corner of its four source pixels one filtered read averages them.
    vec4 c = texture(colorMap, uv);
#if DOF
    c = mix(c, texture(blurMap, uv), smoothstep(0.5, 1.5, abs(texture(cocMap, uv).r)));
#endif
    c *= exposure;
    float brightness = max(c.r, max(c.g, c.b)) / max(c.a, 1e-4);
    float soft = clamp(brightness - knee.y, 0.0, knee.z);
    soft = soft * soft * knee.w;
    float contribution = max(soft, brightness - knee.x) / max(brightness, 1e-4);
    fragColor = c * contribution;
}
)GLSL";

// Weights the centre read 1/2 and the four diagonal reads 1/8 each; these sum to 1, so a uniform
// input comes out unchanged, alpha included, and premultiplied glow keeps its coverage. Suppose
// the target is half the source's size and the sampler filters linearly. Then each output centre,
// and each diagonal tap one source texel away, sits on a corner between four texels. The five
// reads therefore average a 4×4 block of the source, with its central 2×2 counted most.
const char* const bloomDownsampleFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D source;
uniform vec2 texel;  // of the source
void main() {
    vec4 a = texture(source, uv + texel * vec2(-1.0, -1.0));
    vec4 b = texture(source, uv + texel * vec2(1.0, -1.0));
    vec4 c = texture(source, uv + texel * vec2(-1.0, 1.0));
    vec4 d = texture(source, uv + texel * vec2(1.0, 1.0));
    vec4 e = texture(source, uv);
    fragColor = (a + b + c + d) * 0.125 + e * 0.5;
}
)GLSL";

// A 3×3 tent: the centre weighs 4, the four edge taps 2 each and the four corner taps 1 each. The
// sum of 16 is divided out, so a uniform input stays unchanged. spread sets the tap distance in
// source texels: 1 puts the taps on the neighbouring texels, while 2 doubles the glow's reach for
// the same nine reads. Alpha is filtered with colour, keeping the premultiplied coverage that
// bloomPrefilterFragment works with.
const char* const bloomUpsampleFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D source;
uniform vec2 texel;  // of the source
uniform float spread;
void main() {
    vec2 o = texel * spread;
    vec4 s = texture(source, uv) * 4.0;
    s += (texture(source, uv + vec2(o.x, 0.0)) + texture(source, uv - vec2(o.x, 0.0))
        + texture(source, uv + vec2(0.0, o.y)) + texture(source, uv - vec2(0.0, o.y))) * 2.0;
    s += texture(source, uv + o) + texture(source, uv - o)
        + texture(source, uv + vec2(o.x, -o.y)) + texture(source, uv + vec2(-o.x, o.y));
    fragColor = s / 16.0;
}
)GLSL";

// Exposure, bloom, colour fringe and vignette here; the tone curve, contrast, saturation and
// the sRGB encoding come from one 3D table indexed in log2 space; a small dither hides banding.
// Depth of field is blended in here too: the sharp picture with the half-resolution blurred one
// by each pixel's circle of confusion.
// DOF, FRINGE, BLOOM, VIGNETTE and STRAIGHT_ALPHA are defined 0 or 1 when the program is built:
// a software rasteriser runs both sides of a branch, so a switched-off effect would still cost.
const char* const finalFragment = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D colorMap;
uniform sampler2D blurMap;
uniform sampler2D cocMap;
uniform sampler2D bloomMap;
uniform sampler3D gradeTable;
uniform float bloomIntensity;
uniform float exposure;
uniform float fringe;
uniform vec2 vignette;  // intensity, power
uniform float gradeSize;
uniform vec2 logRange;  // min log2, span

float interleavedNoise(vec2 pixel) {
    return fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.00583715))));
}

vec4 focused(vec4 sharp, vec2 st) {
#if DOF
    return mix(sharp, texture(blurMap, st), smoothstep(0.5, 1.5, abs(texture(cocMap, st).r)));
#else
    return sharp;
#endif
}

void main() {
    vec4 c = focused(texelFetch(colorMap, ivec2(gl_FragCoord.xy), 0), uv);
#if FRINGE
    vec2 d = (uv - 0.5) * fringe * 0.006;
    vec4 r = focused(texture(colorMap, uv + d), uv + d);
    vec4 b = focused(texture(colorMap, uv - d), uv - d);
    c = vec4(r.r, c.g, b.b, max(c.a, max(r.a, b.a)));
#endif
    c *= exposure;
#if BLOOM
    c += texture(bloomMap, uv) * bloomIntensity;
#endif
    c.a = clamp(c.a, 0.0, 1.0);
#if VIGNETTE
    vec2 p = (uv - 0.5) * 2.0;
    float fall = pow(clamp(dot(p, p) * 0.5, 0.0, 1.0), vignette.y);
    c.rgb *= 1.0 - vignette.x * fall * 0.75;
#endif
    vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
    vec3 l = clamp((log2(max(straight, vec3(1e-6))) - logRange.x) / logRange.y, 0.0, 1.0);
    vec3 coord = (l * (gradeSize - 1.0) + 0.5) / gradeSize;
    vec3 graded = texture(gradeTable, coord).rgb;
    // Values below the table's range fade linearly to black.
    graded *= clamp(max(max(straight.r, straight.g), straight.b) / exp2(logRange.x), 0.0, 1.0);
    graded += (interleavedNoise(gl_FragCoord.xy) - 0.5) / 255.0;
    graded = clamp(graded, 0.0, 1.0);
#if STRAIGHT_ALPHA
    fragColor = vec4(graded, c.a);
#else
    fragColor = vec4(graded * c.a, c.a);
#endif
}
)GLSL";

}  // namespace posella::shaders
