// The OpenGL renderer. Sections:
//   1. GL entry points        6. the 3D pass (sky, meshes, particles)
//   2. matrices               7. the 2D pass (rectangles, text, images)
//   3. shaders                8. the frame
//   4. mesh buffers           9. screenshots
//   5. text and image textures 10. the pass report (a benchmark mode)
#include "platform/render/renderer.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/canvas/particles.h"
#include "platform/gui/font.h"
#include "platform/log.h"
#include "platform/render/camera.h"
#include "platform/render/mesh.h"
#include "platform/render/png_writer.h"
#include "platform/render/portrait_view.h"
#include "platform/render/quality.h"
#include "platform/render/window.h"
#ifdef __EMSCRIPTEN__
#include <emscripten/html5.h>
#include <emscripten/html5_webgl.h>

#include "platform/web/browser.h"
#endif

namespace engine {
namespace {

// ---------------------------------------------------------------------------------------------
// 1. GL entry points beyond OpenGL 1.1 (which libGL exports directly), loaded from the context.

#define DRIFTACE_GL_FUNCTIONS(X)                                 \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                     \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)             \
    X(PFNGLCREATESHADERPROC, CreateShader)                       \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                       \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                     \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                         \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)               \
    X(PFNGLDELETESHADERPROC, DeleteShader)                       \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                     \
    X(PFNGLATTACHSHADERPROC, AttachShader)                       \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                         \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                       \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)             \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                     \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)           \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                             \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                             \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                             \
    X(PFNGLUNIFORM3FVPROC, Uniform3fv)                           \
    X(PFNGLUNIFORM3FPROC, Uniform3f)                             \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                             \
    X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv)               \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)               \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                 \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)           \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                           \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                           \
    X(PFNGLBUFFERDATAPROC, BufferData)                           \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                     \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)         \
    X(PFNGLVERTEXATTRIBDIVISORPROC, VertexAttribDivisor)         \
    X(PFNGLDRAWELEMENTSINSTANCEDPROC, DrawElementsInstanced)     \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                 \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                 \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)       \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)   \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)           \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)               \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)               \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)         \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer) \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)         \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                 \
    X(PFNGLGENQUERIESPROC, GenQueries)                           \
    X(PFNGLDELETEQUERIESPROC, DeleteQueries)                     \
    X(PFNGLBEGINQUERYPROC, BeginQuery)                           \
    X(PFNGLENDQUERYPROC, EndQuery)                               \
    X(PFNGLGETQUERYOBJECTUIVPROC, GetQueryObjectuiv)             \
    DRIFTACE_GL_ES_FUNCTIONS(X)

#ifdef __EMSCRIPTEN__
#define DRIFTACE_GL_ES_FUNCTIONS(X) X(PFNGLDRAWBUFFERSPROC, DrawBuffers)
#else
#define DRIFTACE_GL_ES_FUNCTIONS(X)
#endif

struct Gl {
#define DRIFTACE_GL_MEMBER(type, name) type name = nullptr;
    DRIFTACE_GL_FUNCTIONS(DRIFTACE_GL_MEMBER)
#undef DRIFTACE_GL_MEMBER

    // Returns the name of the first missing function, or nullptr when all are there.
    const char* Load(const Window& window) {
#define DRIFTACE_GL_LOAD(type, name)                          \
    name = reinterpret_cast<type>(window.GlProc("gl" #name)); \
    if (!name) return "gl" #name;
        DRIFTACE_GL_FUNCTIONS(DRIFTACE_GL_LOAD)
#undef DRIFTACE_GL_LOAD
#ifdef __EMSCRIPTEN__
        // SDL's lookup gives the WebGL 1 extension's query functions for these names; WebGL 2
        // has its own, which the timer extension of WebGL 2 works with.
#define DRIFTACE_GL_WEBGL2(type, name)                                               \
    name = reinterpret_cast<type>(emscripten_webgl2_get_proc_address("gl" #name)); \
    if (!name) return "gl" #name;
        DRIFTACE_GL_WEBGL2(PFNGLGENQUERIESPROC, GenQueries)
        DRIFTACE_GL_WEBGL2(PFNGLDELETEQUERIESPROC, DeleteQueries)
        DRIFTACE_GL_WEBGL2(PFNGLBEGINQUERYPROC, BeginQuery)
        DRIFTACE_GL_WEBGL2(PFNGLENDQUERYPROC, EndQuery)
        DRIFTACE_GL_WEBGL2(PFNGLGETQUERYOBJECTUIVPROC, GetQueryObjectuiv)
#undef DRIFTACE_GL_WEBGL2
#endif
        return nullptr;
    }
};

// ---------------------------------------------------------------------------------------------
// 2. Matrices: column-major 4x4 as OpenGL takes them.

struct Mat4 {
    // Cell (row, col) lives at col * 4 + row, so a translation sits in m[12] to m[14].
    std::array<float, 16> m{};
    static Mat4 Identity() {
        Mat4 r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
        return r;
    }
    float& at(int row, int col) { return m[col * 4 + row]; }
    float at(int row, int col) const { return m[col * 4 + row]; }
    // Cell (rr, c) is row rr of this matrix times column c of `o`. Applied to a point, the product
    // therefore does `o` first and this matrix second.
    Mat4 operator*(const Mat4& o) const {
        Mat4 r;
        for (int c = 0; c < 4; ++c)
            for (int rr = 0; rr < 4; ++rr) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += at(rr, k) * o.at(k, c);
                r.at(rr, c) = s;
            }
        return r;
    }
};

// Translation, rotation and per-axis scale in one matrix: T * R * S.
Mat4 Compose(Vec3 t, Quat q, Vec3 s) {
    // The rotated unit axes are the columns of R. Scaling each column by its own factor puts S to
    // the right of R, so a point is scaled along the object's axes first, then turned, then moved.
    const Vec3 x = q * Vec3{1, 0, 0}, y = q * Vec3{0, 1, 0}, z = q * Vec3{0, 0, 1};
    Mat4 r = Mat4::Identity();
    r.at(0, 0) = x.x * s.x, r.at(1, 0) = x.y * s.x, r.at(2, 0) = x.z * s.x;
    r.at(0, 1) = y.x * s.y, r.at(1, 1) = y.y * s.y, r.at(2, 1) = y.z * s.y;
    r.at(0, 2) = z.x * s.z, r.at(1, 2) = z.y * s.z, r.at(2, 2) = z.z * s.z;
    r.at(0, 3) = t.x, r.at(1, 3) = t.y, r.at(2, 3) = t.z;
    return r;
}

// World to clip space for an orthographic camera: the camera's right, up and forward axes map
// to x, y and depth; depth runs from the near to the far clip distance.
Mat4 OrthoViewProjection(const Camera& cam, float aspect) {
    const Transform& t = cam.transform();
    const Quat q = t.rotation();
    const Vec3 c = t.position();
    const Vec3 r = q * Vec3::Right(), u = q * Vec3::Up(), f = q * Vec3::Forward();
    // A size of zero, or a far distance at or before the near one, would divide by zero further
    // down; the small minimums prevent that.
    const float half_h = std::max(1e-4f, cam.orthographicSize()), half_w = half_h * aspect;
    const float n = cam.nearClip(), fa = std::max(cam.nearClip() + 1e-3f, cam.farClip());
    Mat4 m;
    // Each row measures a point along one camera axis from the camera's position: Dot(axis, p - c)
    // * scale + offset.
    auto row = [&](int i, Vec3 axis, float scale, float offset) {
        m.at(i, 0) = axis.x * scale;
        m.at(i, 1) = axis.y * scale;
        m.at(i, 2) = axis.z * scale;
        m.at(i, 3) = -Dot(axis, c) * scale + offset;
    };
    row(0, r, 1 / half_w, 0);
    row(1, u, 1 / half_h, 0);
    // A depth of n lands on -1 and one of fa on 1. With n = 1 and fa = 101 the scale is 0.02 and
    // the constant -1.02, so 1 gives -1 and 101 gives 1.
    row(2, f, 2 / (fa - n), -2 * n / (fa - n) - 1);
    // The last row is 0, 0, 0, 1, so w stays 1 and no perspective divide changes anything.
    // SphereInView checks for exactly this row.
    m.at(3, 3) = 1;
    return m;
}

// GL_GPU_DISJOINT_EXT: whether the GPU's timer results since the last look are void.
constexpr GLenum kGpuDisjoint = 0x8FBB;

// Shadow map edge in texels; a software rasteriser pays for every texel on the CPU.
constexpr int kShadowMapSize = 2048;
// Taken when the options name no size and the renderer counts as software, which in Init includes
// the browser.
constexpr int kSoftwareShadowMapSize = 1024;

// The shaders are written for OpenGL 3.3 core; WebGL 2 takes the same language as OpenGL ES 3.0,
// which differs in the version line and in needing a default precision for floats.
// `defines` go right after the version line.
std::string ForContext(const char* source, const std::string& defines = {}) {
    std::string s = source;
    constexpr std::string_view desktop = "#version 330 core\n";
    if (s.rfind(desktop, 0) == 0) {
        s.insert(desktop.size(), defines);
#ifdef __EMSCRIPTEN__
        s.replace(0, desktop.size(),
                  "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2DShadow;\n");
#endif
    }
    return s;
}

// Row `i` of an affine matrix applied to a point, and how far that row stretches a unit length.
float RowAt(const Mat4& m, int i, Vec3 p) {
    return m.at(i, 0) * p.x + m.at(i, 1) * p.y + m.at(i, 2) * p.z + m.at(i, 3);
}
float RowStretch(const Mat4& m, int i) {
    return std::sqrt(m.at(i, 0) * m.at(i, 0) + m.at(i, 1) * m.at(i, 1) + m.at(i, 2) * m.at(i, 2));
}

// Whether a sphere can reach the clip volume of an affine (orthographic) view-projection. Used
// to skip meshes that would draw no pixel; a projection with perspective culls nothing.
bool SphereInView(const Mat4& m, Vec3 c, float radius) {
    // Any other last row would need a divide by w, which the test below leaves out, so everything
    // counts as visible then.
    if (m.at(3, 0) != 0 || m.at(3, 1) != 0 || m.at(3, 2) != 0 || m.at(3, 3) != 1) return true;
    // The clip volume runs from -1 to 1 on each axis, and the sphere reaches its radius times the
    // row's stretch to either side of its centre. If a unit spans 0.2 in clip space, a sphere of
    // radius 2 is skipped once its centre is beyond 1.4. A sphere just off a corner may still
    // pass, which costs a draw but changes no pixel.
    for (int i = 0; i < 3; ++i)
        if (std::fabs(RowAt(m, i, c)) > 1 + radius * RowStretch(m, i)) return false;
    return true;
}

// The eight corners of the camera's view box between the view depths `near_depth` and `far_depth`.
std::array<Vec3, 8> ViewBoxCorners(const Camera& cam, float aspect, float near_depth, float far_depth) {
    const Transform& t = cam.transform();
    const Quat q = t.rotation();
    const Vec3 c = t.position(), r = q * Vec3::Right(), u = q * Vec3::Up(), f = q * Vec3::Forward();
    // orthographicSize is half the height of the view in world units; the width follows from the
    // aspect.
    const float half_h = cam.orthographicSize(), half_w = half_h * aspect;
    std::array<Vec3, 8> corners;
    size_t n = 0;
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f})
            for (float d : {near_depth, far_depth}) corners[n++] = c + r * (sx * half_w) + u * (sy * half_h) + f * d;
    return corners;
}

// World to the shadow map's clip space: an orthographic box along the light that holds what the
// camera sees (up to the fog's end at most) plus room towards the light for casters out of view.
// The box moves in whole texels so that shadow edges do not crawl while the camera follows.
struct ShadowBox {
    // `depth_range` is the length of the box along the light in world units. DrawMeshes divides by
    // it to turn a bias in world units into shadow-map depth.
    Mat4 view_proj;
    float depth_range = 1;
};

// Where on the shadow map (x and y in its clip space: lo, hi) the pixels of the view can look:
// every pixel lies in the camera's view box between `near_depth` and `far_depth`, and its filter
// taps reach `pad` further.
struct MapArea {
    // Starts inverted, with lo above hi, so that it stands for no area until SeenMapArea fills it.
    float lo_x = 1, lo_y = 1, hi_x = -1, hi_y = -1;
    // Grows the point to a box of the given reach and compares it with the area on both axes.
    // Boxes that merely touch count as overlapping, so a borderline caster is drawn and not
    // dropped.
    bool Overlaps(float x, float y, float reach_x, float reach_y) const {
        return x + reach_x >= lo_x && x - reach_x <= hi_x && y + reach_y >= lo_y && y - reach_y <= hi_y;
    }
};

// Takes the bounds of the eight projected corners. Since the map matrix is affine, everything
// inside the view box lands between the images of its corners, so no pixel of the view can look
// outside the result, and `pad` adds the reach of the filter.
MapArea SeenMapArea(const Mat4& map, const Camera& cam, float aspect, float near_depth, float far_depth, float pad) {
    MapArea a{1e30f, 1e30f, -1e30f, -1e30f};
    for (const Vec3& p : ViewBoxCorners(cam, aspect, near_depth, far_depth)) {
        const float x = RowAt(map, 0, p), y = RowAt(map, 1, p);
        a.lo_x = std::min(a.lo_x, x - pad), a.hi_x = std::max(a.hi_x, x + pad);
        a.lo_y = std::min(a.lo_y, y - pad), a.hi_y = std::max(a.hi_y, y + pad);
    }
    return a;
}

ShadowBox FitShadowBox(Vec3 light_travel, const Camera& cam, float aspect, int map_size) {
    // With fog on, surfaces past its end show only the fog's colour, so texels spent there would
    // be wasted. The + 1 keeps the box from collapsing when the fog ends before the near plane.
    float reach = std::min(cam.farClip(), 120.0f);
    if (cam.fogEnabled()) reach = std::min(reach, std::max(cam.fogEnd(), cam.nearClip() + 1));
    const Vec3 lf = Normalized(light_travel);
    // A light shining nearly straight up or down is almost parallel to Up, and their cross product
    // would shrink towards zero; Right then takes its place.
    const Vec3 up = std::fabs(lf.y) < 0.99f ? Vec3::Up() : Vec3::Right();
    // Crossed in this order, lr x lu equals lf, so outward faces appear clockwise from the light,
    // the same winding DrawBatch assumes for the camera. Swapping an operand would make the shadow
    // pass cull the wrong faces.
    const Vec3 lr = Normalized(Cross(up, lf)), lu = Cross(lf, lr);
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const Vec3& p : ViewBoxCorners(cam, aspect, cam.nearClip(), reach)) {
        const Vec3 l{Dot(p, lr), Dot(p, lu), Dot(p, lf)};
        lo = {std::min(lo.x, l.x), std::min(lo.y, l.y), std::min(lo.z, l.z)};
        hi = {std::max(hi.x, l.x), std::max(hi.y, l.y), std::max(hi.z, l.z)};
    }
    lo.z -= 60;  // casters between the light and the view box
    // Half extents with one extra unit on each side. The snapping below moves the centre by up to
    // a texel, and this margin is there to take that up.
    const float hx = (hi.x - lo.x) / 2 + 1, hy = (hi.y - lo.y) / 2 + 1;
    const float texel_x = 2 * hx / map_size, texel_y = 2 * hy / map_size;
    // Rounds the centre down to a whole multiple of the texel. With texels of 0.05 a centre of
    // 3.12 becomes 3.10 and stays there until the camera has carried it to 3.15.
    const float cx = std::floor((lo.x + hi.x) / 2 / texel_x) * texel_x;
    const float cy = std::floor((lo.y + hi.y) / 2 / texel_y) * texel_y;
    ShadowBox box;
    box.depth_range = std::max(1e-3f, hi.z - lo.z);
    Mat4& m = box.view_proj;
    auto row = [&](int i, Vec3 axis, float scale, float offset) {
        m.at(i, 0) = axis.x * scale;
        m.at(i, 1) = axis.y * scale;
        m.at(i, 2) = axis.z * scale;
        m.at(i, 3) = offset;
    };
    row(0, lr, 1 / hx, -cx / hx);
    row(1, lu, 1 / hy, -cy / hy);
    // The near end lo.z maps to -1 and hi.z to 1. For a box from -70 to 50 the range is 120, and
    // -70 gives -140 / 120 + 140 / 120 - 1 = -1.
    row(2, lf, 2 / box.depth_range, -2 * lo.z / box.depth_range - 1);
    m.at(3, 3) = 1;
    return box;
}

// ---------------------------------------------------------------------------------------------
// 3. Shaders

// Meshes are drawn instanced: each instance brings its model matrix, the matrix for its normals
// and its colour.
//
// A software rasteriser runs every side of a branch and every turn of a loop without a fixed
// count for each block of pixels, so the fragment shader has neither: it is one program for
// every picture level, with TAPS shadow taps (fixed when it is built) whose offsets and weights
// are uniforms (fewer taps are the same taps with weight 0, or at one place), and everything
// that is affine across a triangle or depends on the normal alone is worked out per vertex.
const char* const kMeshVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in mat4 iModel;      // 2 to 5
layout(location = 6) in mat3 iNormalMat;  // 6 to 8
layout(location = 9) in vec3 iColor;
uniform mat4 uViewProj;
uniform vec3 uToLight;
uniform vec3 uLightColor;
uniform vec3 uAmbientSky;
uniform vec3 uAmbientGround;
uniform vec3 uCamPos;
uniform vec3 uCamFwd;
uniform vec4 uFogColor;   // a > 0.5: fog on
uniform vec2 uFogRange;
uniform mat4 uLightViewProj;
uniform float uShadowBias;      // in shadow-map depth units
uniform float uShadowStrength;  // the share of the sun a shadow takes away (0: no shadows)
out vec3 vShadow;   // where on the shadow map (0 to 1) and the depth to compare, bias taken off
out vec3 vShade;    // the colour in the sun's shadow
out vec3 vLit;      // the colour in the sun
out float vFog;     // how far into the fog, unclamped (affine, so exact per vertex)
// Linear up to the knee, then an exponential shoulder towards 1 that 8-bit output reaches only
// at about twice the knee: a bright light dims the highlights instead of flattening every
// brightly lit surface into one white.
vec3 Shoulder(vec3 c) {
    const float knee = 0.85;
    vec3 over = max(c - knee, 0.0);
    return min(c, knee) + (1.0 - knee) * (1.0 - exp(-over / (1.0 - knee)));
}
// Lighting depends on the normal alone (a directional light, an orthographic camera), so it is
// worked out once a vertex: exact on flat faces, and on round shapes finer than a pixel apart.
// The shoulder too, for the colour in the sun and the one in full shadow: exact for every pixel
// but the few in a penumbra, which blend the two.
void main() {
    vec4 world = iModel * vec4(aPos, 1.0);
    vec3 n = normalize(iNormalMat * aNormal);
    // Wrapped, smoothed diffuse: the terminator is soft and shadowed sides are never flat black.
    float wrap = clamp((dot(n, uToLight) + 0.3) / 1.3, 0.0, 1.0);
    float diffuse = wrap * wrap * (3.0 - 2.0 * wrap);
    vec3 ambient = mix(uAmbientGround, uAmbientSky, 0.5 + 0.5 * n.y);
    // A faint sky-coloured rim keeps silhouettes readable against the snow.
    float rim = pow(1.0 - clamp(dot(n, -uCamFwd), 0.0, 1.0), 3.0);
    vec3 base = iColor * ambient + uAmbientSky * rim * 0.12;
    vec3 direct = iColor * uLightColor * diffuse;
    vShade = Shoulder(base + direct * (1.0 - uShadowStrength));
    vLit = Shoulder(base + direct);
    // Grazing surfaces need more bias against self-shadowing stripes.
    float bias = uShadowBias * (1.0 + 3.0 * (1.0 - clamp(dot(n, uToLight), 0.0, 1.0)));
    vShadow = (uLightViewProj * world).xyz * 0.5 + 0.5 - vec3(0.0, 0.0, bias);
    vFog = uFogColor.a > 0.5 ? (dot(world.xyz - uCamPos, uCamFwd) - uFogRange.x) / max(uFogRange.y - uFogRange.x, 1e-4)
                             : 0.0;
    gl_Position = uViewProj * world;
}
)";

const char* const kMeshFragment = R"(#version 330 core
in vec3 vShadow;
in vec3 vShade;
in vec3 vLit;
in float vFog;
uniform vec4 uFogColor;
uniform sampler2DShadow uShadowMap;
uniform vec3 uTaps[TAPS];       // each filtered tap: offset on the map, weight
out vec4 oColor;
void main() {
    float lit = 0.0;
    for (int i = 0; i < TAPS; ++i) lit += uTaps[i].z * texture(uShadowMap, vec3(vShadow.xy + uTaps[i].xy, vShadow.z));
    // Outside the map nothing casts.
    bool inside = all(greaterThan(vShadow.xy, vec2(0.0))) && all(lessThan(vShadow, vec3(1.0)));
    float light = inside ? lit : 1.0;
    vec3 c = mix(vShade, vLit, light);
    oColor = vec4(mix(c, uFogColor.rgb, clamp(vFog, 0.0, 1.0)), 1.0);
}
)";

// Depth needs only positions and model matrices. Both keep the attribute locations of the mesh
// shader, so the same vertex arrays and instance pointers serve the two passes.
const char* const kDepthVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 2) in mat4 iModel;
uniform mat4 uLightViewProj;
void main() { gl_Position = uLightViewProj * iModel * vec4(aPos, 1.0); }
)";

// Empty on purpose: the shadow framebuffer has no colour attachment, and the depth is written
// without any help from the shader.
const char* const kDepthFragment = R"(#version 330 core
void main() {}
)";

// The sky is a strip of kSkyBands bands across the view, coloured at its vertices: the gradient
// (a smoothstep from bottom to top) is curved, but over a band so narrow it is straight to
// within a tenth of an 8-bit step, so the fragment shader only writes the colour it is given.
const char* const kSkyVertex = R"(#version 330 core
uniform vec3 uTop;
uniform vec3 uBottom;
uniform float uBands;
out vec3 vColor;
void main() {
    float t = float(gl_VertexID / 2) / uBands;
    vColor = mix(uBottom, uTop, smoothstep(0.0, 1.0, t));
    // On the far plane, behind every mesh.
    gl_Position = vec4((gl_VertexID % 2 == 0) ? -1.0 : 1.0, t * 2.0 - 1.0, 1.0, 1.0);
}
)";

const char* const kSkyFragment = R"(#version 330 core
in vec3 vColor;
out vec4 oColor;
void main() { oColor = vec4(vColor, 1.0); }
)";
constexpr int kSkyBands = 48;

// DrawParticles has already placed the corners in the world, so only the projection is left.
// `aCorner` runs from -1 to 1 and tells the fragment shader how far it is from the middle of the
// quad.
const char* const kParticleVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aCorner;
layout(location = 2) in vec4 aColor;
uniform mat4 uViewProj;
out vec2 vCorner;
out vec4 vColor;
out vec3 vWorld;
void main() {
    vCorner = aCorner;
    vColor = aColor;
    vWorld = aPos;
    gl_Position = uViewProj * vec4(aPos, 1.0);
}
)";

// Makes a soft round dot of the quad: full alpha up to half the radius, fading to none at radius
// 1, with the corners beyond it discarded. Fog changes the colour but not the alpha, so a distant
// particle still blends with what is behind it.
const char* const kParticleFragment = R"(#version 330 core
in vec2 vCorner;
in vec4 vColor;
in vec3 vWorld;
uniform vec3 uCamPos;
uniform vec3 uCamFwd;
uniform vec4 uFogColor;
uniform vec2 uFogRange;
out vec4 oColor;
void main() {
    float r = length(vCorner);
    float a = vColor.a * (1.0 - smoothstep(0.5, 1.0, r));
    if (a <= 0.0) discard;
    vec3 c = vColor.rgb;
    if (uFogColor.a > 0.5) {
        float d = dot(vWorld - uCamPos, uCamFwd);
        c = mix(c, uFogColor.rgb, clamp((d - uFogRange.x) / max(uFogRange.y - uFogRange.x, 1e-4), 0.0, 1.0));
    }
    oColor = vec4(c, a);
}
)";

// GUI pixels count down from the top and clip space counts up, hence the flipped y: on a screen
// 1920 high, 0 maps to 1 and 1920 to -1.
const char* const k2dVertex = R"(#version 330 core
layout(location = 0) in vec2 aUnit;
uniform vec4 uRect;     // x, y, width, height in GUI pixels (y down)
uniform vec2 uScreen;
out vec2 vLocal;
out vec2 vUV;
void main() {
    vLocal = aUnit * uRect.zw;
    vUV = aUnit;
    vec2 px = uRect.xy + vLocal;
    gl_Position = vec4(px.x / uScreen.x * 2.0 - 1.0, 1.0 - px.y / uScreen.y * 2.0, 0.0, 1.0);
}
)";

const char* const k2dFragment = R"(#version 330 core
in vec2 vLocal;
in vec2 vUV;
uniform int uMode;          // 0 rounded rectangle, 1 texture, 2 text (colour glyphs keep their colours)
uniform vec4 uColor;
uniform vec4 uBorderColor;
uniform float uRadius;
uniform float uBorder;
uniform vec2 uSize;
uniform sampler2D uTex;
out vec4 oColor;
void main() {
    if (uMode >= 1) {
        vec4 t = texture(uTex, vUV);
        // Text: plain glyphs are pure white and take the text's colour; colour glyphs (emoji,
        // never pure white) keep theirs, faded with the text.
        oColor = (uMode == 1 || t.rgb == vec3(1.0)) ? uColor * t : vec4(t.rgb, t.a * uColor.a);
        return;
    }
    vec2 halfSize = uSize * 0.5;
    float r = min(uRadius, min(halfSize.x, halfSize.y));
    vec2 q = abs(vLocal - halfSize) - (halfSize - vec2(r));
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    float outer = clamp(0.5 - d, 0.0, 1.0);
    vec4 c = uColor;
    if (uBorder > 0.0) c = mix(uBorderColor, uColor, clamp(0.5 - (d + uBorder), 0.0, 1.0));
    oColor = vec4(c.rgb, c.a * outer);
}
)";

class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        // After a failed compile id_ is still 0 and there is nothing to delete; after a failed
        // link it is set, and the program goes here.
        if (gl_ && id_) gl_->DeleteProgram(id_);
    }

    bool Build(const Gl& gl, const char* vertex, const char* fragment, const char* what, std::string& error,
               const std::string& defines = {}) {
        gl_ = &gl;
        const GLuint vs = Compile(GL_VERTEX_SHADER, ForContext(vertex, defines).c_str(), what, error);
        if (!vs) return false;
        const GLuint fs = Compile(GL_FRAGMENT_SHADER, ForContext(fragment, defines).c_str(), what, error);
        if (!fs) {
            gl.DeleteShader(vs);
            return false;
        }
        id_ = gl.CreateProgram();
        gl.AttachShader(id_, vs);
        gl.AttachShader(id_, fs);
        gl.LinkProgram(id_);
        gl.DeleteShader(vs);
        gl.DeleteShader(fs);
        GLint ok = 0;
        gl.GetProgramiv(id_, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            gl.GetProgramInfoLog(id_, sizeof log, nullptr, log);
            error = std::string("cannot link the ") + what + " shader: " + log;
            return false;
        }
        return true;
    }

    void Use() const { gl_->UseProgram(id_); }
    // Asks GL once per name and answers from the map afterwards. A uniform that the linker dropped
    // gives -1, which is kept as well; GL ignores writes to location -1.
    GLint Loc(const char* name) {
        auto it = locations_.find(name);
        if (it != locations_.end()) return it->second;
        const GLint loc = gl_->GetUniformLocation(id_, name);
        locations_.emplace(name, loc);
        return loc;
    }
    // The argument's type selects the GL call and must fit the shader's declaration: int for
    // samplers and ints, float for floats, Vec3 or SetRgb for a vec3, Color for a vec4. GL rejects
    // a mismatch and the uniform keeps its old value.
    void Set(const char* name, int v) { gl_->Uniform1i(Loc(name), v); }
    void Set(const char* name, float v) { gl_->Uniform1f(Loc(name), v); }
    void Set(const char* name, float a, float b) { gl_->Uniform2f(Loc(name), a, b); }
    void Set(const char* name, Vec3 v) { gl_->Uniform3f(Loc(name), v.x, v.y, v.z); }
    void Set(const char* name, Color c) { gl_->Uniform4f(Loc(name), c.r, c.g, c.b, c.a); }
    void SetRgb(const char* name, Color c) { gl_->Uniform3f(Loc(name), c.r, c.g, c.b); }
    void Set(const char* name, const Mat4& m) { gl_->UniformMatrix4fv(Loc(name), 1, GL_FALSE, m.m.data()); }
    void Set3x3(const char* name, const std::array<float, 9>& m) {
        gl_->UniformMatrix3fv(Loc(name), 1, GL_FALSE, m.data());
    }

private:
    // Returns 0 on failure with the driver's log in `error`. The failed shader is deleted here, so
    // Build only has to clean up stages that did compile.
    GLuint Compile(GLenum type, const char* source, const char* what, std::string& error) {
        const GLuint s = gl_->CreateShader(type);
        gl_->ShaderSource(s, 1, &source, nullptr);
        gl_->CompileShader(s);
        GLint ok = 0;
        gl_->GetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            gl_->GetShaderInfoLog(s, sizeof log, nullptr, log);
            error = std::string("cannot compile the ") + what + " shader: " + log;
            gl_->DeleteShader(s);
            return 0;
        }
        return s;
    }

    const Gl* gl_ = nullptr;
    GLuint id_ = 0;
    std::map<std::string, GLint> locations_;
};

// ---------------------------------------------------------------------------------------------
// 4. Mesh buffers

struct GpuMesh {
    // The vertex array records the index buffer and where positions and normals lie, so a draw
    // binds just the array and then points the instance attributes.
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei count = 0;
    float radius = 0;  // of the sphere about the origin that holds every vertex
};

// The passes of a frame, as the pass report counts them.
enum Pass : int { kShadowPass, kMeshPass, kSkyPass, kParticlePass, kCanvasPass, kGuiPass, kBlitPass, kPasses };
constexpr const char* kPassNames[kPasses] = {"shadow map", "opaque meshes", "sky", "particles",
                                             "canvas (2D)", "GUI (2D)", "scaled blit"};
constexpr const char* kPassShaders[kPasses] = {"shadow", "mesh", "sky", "particle", "2D", "2D", "blit"};
// The report leaves out the start (programs compiled at their first draw, textures made).
constexpr long long kReportFirstFrame = 30;
constexpr long long kOverdrawFrame = 100;

}  // namespace

struct Renderer::Impl {
    std::shared_ptr<Window> window;
    Gl gl;
    bool ready = false;
    std::string error;
    // The GUI's font object: the GUI measures and wraps with it, so drawing with it too puts
    // every line exactly where the layout (and the GUI trace) says.
    std::shared_ptr<Font> font = Font::Default();

    Renderer::Options options;
    Program mesh_program, depth_program, sky_program, particle_program, ui_program;
    GLuint shadow_fbo = 0, shadow_map = 0;
    uint64_t shadow_key = 0;  // what the map holds (ShadowKey), 0: nothing yet
    int shadow_size = kShadowMapSize;
    int full_shadow_size = kShadowMapSize;
    // The picture drawn now, and the controller that steps it (none: always the full picture).
    QualityLevel level;
    std::optional<QualityController> quality;
    // The 3D view drawn at a lower resolution, then scaled up into the window (0: not made).
    GLuint scene_fbo = 0, scene_color = 0, scene_depth = 0;
    int scene_width = 0, scene_height = 0;
    // Where the 3D passes draw: the portrait view of the window, or the whole scaled target.
    int target_x = 0, target_y = 0, target_width = 0, target_height = 0;
    GLuint target_fbo = 0;
    bool software = false;  // GL_RENDERER is a software rasteriser
    int full_taps = 9;      // the shadow taps the mesh program has (TAPS), and of the full picture
    GLuint empty_vao = 0;
    GLuint instance_vbo = 0;  // every instance of both mesh passes of the frame
    GLuint quad_vao = 0, quad_vbo = 0;
    // Bound while the 2D pass fills rectangles. A software rasteriser (llvmpipe) compiles the 2D
    // shader anew for each kind of texture bound, and whether a side is a power of two is part
    // of that kind: with a texture of odd size here, rectangles and text pictures share one
    // compiled shader instead of paying for a second one in the first frame.
    GLuint white_texture = 0;
    GLuint particle_vao = 0, particle_vbo = 0;
    std::map<const MeshData*, GpuMesh> meshes;  // by the shared geometry they hold

    struct TextEntry {
        GLuint texture = 0;
        int width = 0, height = 0;
        long long last_used = 0;
    };
    std::map<std::string, TextEntry> texts;  // one picture per (size, line)

    // `version` shows whether the pixels changed since the upload, and the weak pointer lets Evict
    // see that the texture is gone without keeping it alive.
    struct ImageEntry {
        GLuint texture = 0;
        uint64_t version = 0;
        std::weak_ptr<const Texture> source;
    };
    std::map<uint64_t, ImageEntry> images;

    std::vector<std::pair<long long, std::string>> screenshots;
    long long frame = 0;
    bool particles_compiled = false;  // see CompileParticles
    bool first_frame_drawn = false;   // see DrawFirstFrame
    // The framebuffer the frame ends in: the window's (0), or the overdraw frame's target.
    GLuint window_fbo = 0;

    // The pass report (RendererOptions::pass_report); `passes` stays empty without it.
    struct PassStats {
        GLuint samples_query = 0, time_query = 0;
        long long frames = 0;
        double pixels = 0, wall = 0, gpu = 0;  // sums over the frames: fragments, seconds, seconds
    };
    std::vector<PassStats> passes;
    long long reported_frames = 0, first_reported = -1, last_reported = -1;
    int report_width = 0, report_height = 0;
    std::string overdraw_summary;
    bool counting = false;  // drawing the overdraw frame: the stencil buffer counts fragments
    std::chrono::steady_clock::time_point pass_started;
    GLuint overdraw_fbo = 0, overdraw_color = 0, overdraw_depth = 0;

    ~Impl() {
        if (!ready) return;
        WritePassReport();
        if (gpu_timer) gl.DeleteQueries(static_cast<GLsizei>(kFrameQueries), frame_queries.data());
        for (PassStats& p : passes) {
            gl.DeleteQueries(1, &p.samples_query);
            gl.DeleteQueries(1, &p.time_query);
        }
        DropOverdrawTarget();
        for (auto& [key, m] : meshes) {
            gl.DeleteVertexArrays(1, &m.vao);
            gl.DeleteBuffers(1, &m.vbo);
            gl.DeleteBuffers(1, &m.ibo);
        }
        for (auto& [key, t] : texts) glDeleteTextures(1, &t.texture);
        for (auto& [key, i] : images) glDeleteTextures(1, &i.texture);
        glDeleteTextures(1, &white_texture);
        gl.DeleteFramebuffers(1, &shadow_fbo);
        glDeleteTextures(1, &shadow_map);
        DropSceneTarget();
        gl.DeleteVertexArrays(1, &empty_vao);
        gl.DeleteBuffers(1, &instance_vbo);
        gl.DeleteVertexArrays(1, &quad_vao);
        gl.DeleteBuffers(1, &quad_vbo);
        gl.DeleteVertexArrays(1, &particle_vao);
        gl.DeleteBuffers(1, &particle_vbo);
    }

    bool Init() {
        if (!window || !window->isOpen()) {
            error = "the window is not open";
            return false;
        }
        if (const char* missing = gl.Load(*window)) {
            error = std::string("OpenGL function missing: ") + missing;
            return false;
        }
        // A browser may run on a phone: it starts from the software rasteriser's budget too.
        software = window->softwareRenderer() || window->inBrowser();
        // A software rasteriser shades every shadow tap on the CPU: fewer taps there.
        full_taps = software ? 4 : 9;
        if (!mesh_program.Build(gl, kMeshVertex, kMeshFragment, "mesh", error,
                                "#define TAPS " + std::to_string(full_taps) + "\n") ||
            !depth_program.Build(gl, kDepthVertex, kDepthFragment, "shadow", error) ||
            !sky_program.Build(gl, kSkyVertex, kSkyFragment, "sky", error) ||
            !particle_program.Build(gl, kParticleVertex, kParticleFragment, "particle", error) ||
            !ui_program.Build(gl, k2dVertex, k2dFragment, "2D", error))
            return false;
        gl.GenVertexArrays(1, &empty_vao);
        gl.GenBuffers(1, &instance_vbo);
        full_shadow_size = options.shadow_map_size > 0 ? std::clamp(options.shadow_map_size, 64, 8192)
                           : software                  ? kSoftwareShadowMapSize
                                                       : kShadowMapSize;
        shadow_size = full_shadow_size;
        level.shadow_taps = full_taps;
        if (options.dynamic_quality > 0 || (options.dynamic_quality < 0 && software))
            quality.emplace(QualityController::DefaultLadder(full_taps), options.frame_budget);
        MakeShadowMap();
        // Timer queries are core in OpenGL 3.3; WebGL 2 has them only with an extension.
#ifdef __EMSCRIPTEN__
        gpu_timer = emscripten_webgl_enable_extension(emscripten_webgl_get_current_context(),
                                                      "EXT_disjoint_timer_query_webgl2");
#else
        gpu_timer = !software;
#endif
        if (gpu_timer) gl.GenQueries(static_cast<GLsizei>(kFrameQueries), frame_queries.data());
        if (!options.pass_report.empty()) {
            passes.resize(kPasses);
            for (PassStats& p : passes) {
                gl.GenQueries(1, &p.samples_query);
                gl.GenQueries(1, &p.time_query);
            }
        }

        const std::vector<uint8_t> white(3 * 3 * 4, 255);
        white_texture = Upload(white.data(), 3, 3, 3);
        const float unit[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
        gl.GenVertexArrays(1, &quad_vao);
        gl.GenBuffers(1, &quad_vbo);
        gl.BindVertexArray(quad_vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, quad_vbo);
        gl.BufferData(GL_ARRAY_BUFFER, sizeof unit, unit, GL_STATIC_DRAW);
        gl.EnableVertexAttribArray(0);
        gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);

        gl.GenVertexArrays(1, &particle_vao);
        gl.GenBuffers(1, &particle_vbo);
        gl.BindVertexArray(particle_vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, particle_vbo);
        const GLsizei stride = 9 * sizeof(float);
        gl.EnableVertexAttribArray(0);
        gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        gl.EnableVertexAttribArray(1);
        gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(3 * sizeof(float)));
        gl.EnableVertexAttribArray(2);
        gl.VertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(5 * sizeof(float)));
        gl.BindVertexArray(0);

        return true;
    }

    // A depth texture the light draws into; without it (shadow_fbo 0) scenes draw unshadowed.
    void MakeShadowMap() {
        shadow_key = 0;
        if (shadow_fbo) gl.DeleteFramebuffers(1, &shadow_fbo);
        if (shadow_map) glDeleteTextures(1, &shadow_map);
        shadow_fbo = shadow_map = 0;
        glGenTextures(1, &shadow_map);
        glBindTexture(GL_TEXTURE_2D, shadow_map);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, shadow_size, shadow_size, 0, GL_DEPTH_COMPONENT,
                     GL_UNSIGNED_INT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        gl.GenFramebuffers(1, &shadow_fbo);
        gl.BindFramebuffer(GL_FRAMEBUFFER, shadow_fbo);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadow_map, 0);
#ifdef __EMSCRIPTEN__
        const GLenum no_colour = GL_NONE;  // OpenGL ES has only the plural form
        gl.DrawBuffers(1, &no_colour);
#else
        glDrawBuffer(GL_NONE);
#endif
        glReadBuffer(GL_NONE);
        if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            Log::Line("Shadows unavailable: the shadow framebuffer is incomplete");
            gl.DeleteFramebuffers(1, &shadow_fbo);
            shadow_fbo = 0;
        }
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Uploads a shape on first use and returns the same entry afterwards. The key is the address
    // of the cached geometry, so capsules whose aspect rounds to the same value share one upload.
    // Map nodes do not move, so the reference stays valid while more meshes are added; MeshDraw
    // and Batch rely on that.
    const GpuMesh& Mesh(PrimitiveKind kind, float aspect, int detail) {
        const MeshData& data = PrimitiveMesh(kind, aspect, detail);
        auto it = meshes.find(&data);
        if (it != meshes.end()) return it->second;
        std::vector<float> interleaved;
        interleaved.reserve(data.positions.size() * 2);
        for (size_t v = 0; v < data.vertexCount(); ++v) {
            interleaved.insert(interleaved.end(), data.positions.begin() + v * 3, data.positions.begin() + v * 3 + 3);
            interleaved.insert(interleaved.end(), data.normals.begin() + v * 3, data.normals.begin() + v * 3 + 3);
        }
        GpuMesh m;
        // Measured on the unit shape, so a box gets about 0.866, half its diagonal. CollectMeshes
        // scales it to world units.
        for (size_t i = 0; i + 2 < data.positions.size(); i += 3)
            m.radius =
                std::max(m.radius, Length(Vec3{data.positions[i], data.positions[i + 1], data.positions[i + 2]}));
        gl.GenVertexArrays(1, &m.vao);
        gl.GenBuffers(1, &m.vbo);
        gl.GenBuffers(1, &m.ibo);
        gl.BindVertexArray(m.vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, m.vbo);
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(interleaved.size() * sizeof(float)), interleaved.data(),
                      GL_STATIC_DRAW);
        // Must be bound while the vertex array is, because the array records it; DrawBatch never
        // binds an index buffer itself.
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.indices.size() * sizeof(uint32_t)),
                      data.indices.data(), GL_STATIC_DRAW);
        gl.EnableVertexAttribArray(0);
        gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
        gl.EnableVertexAttribArray(1);
        gl.VertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
        // The instance attributes; each batch points them at its own instances.
        for (GLuint a = 2; a <= 9; ++a) {
            gl.EnableVertexAttribArray(a);
            // A divisor of 1 moves on once per instance and not per vertex. The eight locations
            // are four columns of the model matrix, three of the normal matrix and the colour.
            gl.VertexAttribDivisor(a, 1);
        }
        gl.BindVertexArray(0);
        m.count = static_cast<GLsizei>(data.indices.size());
        return meshes.emplace(&data, m).first->second;
    }

    // -----------------------------------------------------------------------------------------
    // 5. Text and image textures

    static GLuint Upload(const uint8_t* rgba, int w, int h, int row_pixels) {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        // Only the base level is uploaded. A minifying filter that wants mipmaps would leave the
        // texture incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The distance between source rows in pixels. It is global state, so it goes back to 0,
        // meaning "same as the width", right after the upload.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_pixels);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return tex;
    }

    // The white picture of one line of text (tinted when drawn), or nullptr.
    const TextEntry* Line(const std::string& line, int size) {
        // The size ends at the first slash, so two different pairs cannot give the same key: size
        // 12 with the line "3/x" becomes "12/3/x", and nothing else does.
        std::string key = std::to_string(size) + '/' + line;
        auto it = texts.find(key);
        if (it != texts.end()) {
            it->second.last_used = frame;
            return &it->second;
        }
        const std::shared_ptr<Texture> picture = font->RenderLine(line, size);
        if (!picture) return nullptr;
        TextEntry e;
        e.width = picture->width();
        e.height = picture->height();
        e.last_used = frame;
        e.texture = Upload(std::as_const(*picture).pixels().data(), e.width, e.height, e.width);
        // The pointer stays good while further lines are added, and Evict runs only after the
        // frame's last use of it.
        return &texts.emplace(std::move(key), e).first->second;
    }

    // Returns the GL copy of a texture, uploading it on first use and again whenever its version
    // has changed. A missing or empty texture gives 0, which Draw2D takes as nothing to draw.
    GLuint Image(const std::shared_ptr<const Texture>& t) {
        if (!t || t->width() <= 0 || t->height() <= 0) return 0;
        // A new id gets an empty entry here; its texture of 0 then leads to the upload below.
        ImageEntry& e = images[t->id()];
        if (e.texture && e.version == t->version()) return e.texture;
        if (e.texture) glDeleteTextures(1, &e.texture);
        e.texture = Upload(t->pixels().data(), t->width(), t->height(), t->width());
        e.version = t->version();
        e.source = t;
        return e.texture;
    }

    // Text pictures unused for two seconds of frames and pictures of dropped textures go.
    void Evict() {
        for (auto it = texts.begin(); it != texts.end();) {
            // A line last drawn in frame 100 is still kept in frame 220 and goes in frame 221. If
            // it shows up again later, Line renders it anew.
            if (frame - it->second.last_used > 120) {
                glDeleteTextures(1, &it->second.texture);
                it = texts.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = images.begin(); it != images.end();) {
            if (it->second.source.expired()) {
                glDeleteTextures(1, &it->second.texture);
                it = images.erase(it);
            } else {
                ++it;
            }
        }
    }

    // -----------------------------------------------------------------------------------------
    // 6. The 3D pass

    struct Lighting {
        // The light of a scene that has no main Light; otherwise DrawMeshes overwrites all four
        // values. `to_light` points from the surface towards the light.
        Vec3 to_light = Normalized(Vec3{0.35f, 0.85f, -0.4f});
        Color light = Color(0.7f, 0.68f, 0.64f);
        Color sky = Color::Rgba8(115, 125, 145);
        Color ground = Color::Rgba8(60, 60, 70);
    };

    void SetFog(Program& p, const Camera& cam) {
        const Transform& t = cam.transform();
        p.Set("uCamPos", t.position());
        p.Set("uCamFwd", t.rotation() * Vec3::Forward());
        Color fog = cam.fogColor();
        // The alpha carries the on/off switch that the shaders compare with 0.5, so the alpha of
        // the camera's fog colour has no effect.
        fog.a = cam.fogEnabled() ? 1.0f : 0.0f;
        p.Set("uFogColor", fog);
        p.Set("uFogRange", cam.fogStart(), cam.fogEnd());
    }

    // The portrait view inside the window: every pass of the scene and the 2D layers draws there.
    PortraitView view;
    void UseView() const { glViewport(view.x, view.y, view.width, view.height); }
    void UseTarget() const { glViewport(target_x, target_y, target_width, target_height); }

    void DropSceneTarget() {
        // Clearing the names and sizes afterwards makes a second call do nothing and tells
        // SceneTarget that it has to build again.
        if (scene_fbo) gl.DeleteFramebuffers(1, &scene_fbo);
        if (scene_color) gl.DeleteRenderbuffers(1, &scene_color);
        if (scene_depth) gl.DeleteRenderbuffers(1, &scene_depth);
        scene_fbo = scene_color = scene_depth = 0;
        scene_width = scene_height = 0;
    }

    // The offscreen target of a scaled 3D view, `width` x `height`; false when the driver
    // cannot make it (the view is then drawn at full resolution).
    bool SceneTarget(int width, int height) {
        // Reused from frame to frame; only a change of level or window size gets past this line.
        if (scene_fbo && width == scene_width && height == scene_height) return true;
        DropSceneTarget();
        gl.GenFramebuffers(1, &scene_fbo);
        gl.GenRenderbuffers(1, &scene_color);
        gl.GenRenderbuffers(1, &scene_depth);
        gl.BindRenderbuffer(GL_RENDERBUFFER, scene_color);
        // Renderbuffers suffice because the picture is only copied into the window with a blit and
        // no shader samples it.
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        gl.BindRenderbuffer(GL_RENDERBUFFER, scene_depth);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        gl.BindFramebuffer(GL_FRAMEBUFFER, scene_fbo);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, scene_color);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, scene_depth);
        const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // Leaves the window bound; whoever asked for the target binds scene_fbo when drawing
        // starts.
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) {
            DropSceneTarget();
            return false;
        }
        scene_width = width;
        scene_height = height;
        return true;
    }

    // The frame's clocks for the controller: its start (the renderer's first poll since the last
    // drawn frame, first in the engine's frame), the end of its drawing commands, the return of
    // its swap.
    using Clock = std::chrono::steady_clock;
    Clock::time_point frame_started, commands_done, swap_done;
    bool frame_timed = false;
    bool frame_open = false;  // polled since the last drawn frame
    // The GPU's own time for the frames' drawing, where the driver has timer queries and draws
    // asynchronously: a few queries in turn, each read once the GPU has its result.
    static constexpr size_t kFrameQueries = 3;
    std::array<GLuint, kFrameQueries> frame_queries{};
    std::array<bool, kFrameQueries> frame_query_pending{};
    size_t next_frame_query = 0;
    bool gpu_timer = false;
    double gpu_seconds = -1;  // the latest result

    void BeginFrameQuery() {
        if (!gpu_timer || !passes.empty()) return;  // the pass report times each pass itself
        const size_t i = next_frame_query;
        if (frame_query_pending[i]) return;  // the GPU is that far behind: this frame goes untimed
        gl.BeginQuery(GL_TIME_ELAPSED, frame_queries[i]);
    }

    void EndFrameQuery() {
        if (!gpu_timer || !passes.empty()) return;
        const size_t i = next_frame_query;
        if (!frame_query_pending[i]) {
            gl.EndQuery(GL_TIME_ELAPSED);
            frame_query_pending[i] = true;
        }
        next_frame_query = (i + 1) % kFrameQueries;
        // Results as they come, oldest first; never a wait for one.
        for (size_t k = 0; k < kFrameQueries; ++k) {
            const size_t q = (next_frame_query + k) % kFrameQueries;
            if (!frame_query_pending[q]) continue;
            GLuint available = 0;
            gl.GetQueryObjectuiv(frame_queries[q], GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available) break;
            GLuint ns = 0;
            gl.GetQueryObjectuiv(frame_queries[q], GL_QUERY_RESULT, &ns);
            frame_query_pending[q] = false;
            // A disjoint GPU (its clock changed, the context was switched) makes the result void.
            GLint disjoint = 0;
            glGetIntegerv(kGpuDisjoint, &disjoint);
            if (!disjoint) gpu_seconds = ns * 1e-9;
        }
    }

    // Feeds the frame's cost to the controller and takes up the level it picks for the next one.
    // A software rasteriser draws inside the swap, on threads the main one waits for: the frame's
    // work is its wall time up to the swap's return. Elsewhere the swap may wait for the display
    // and the GPU draws while the CPU goes on: the time to the end of the commands, or the GPU's
    // own time when a timer query gives it and it is longer. The browser's page adds the
    // interval between its animation frames.
    void MeasureFrame() {
        if (!quality || !frame_timed) return;
        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        double work = 0, interval = 0;
        if (window->softwareRenderer() && !window->inBrowser()) {
            work = seconds(swap_done - frame_started);
        } else {
            work = std::max(seconds(commands_done - frame_started), gpu_seconds);
        }
#ifdef __EMSCRIPTEN__
        interval = Browser::FrameInterval();
#endif
        if (!quality->AddFrame(work, interval)) return;
        level = quality->level();
        const int size = std::max(64, full_shadow_size / std::max(1, level.shadow_map_divisor));
        if (size != shadow_size) {
            shadow_size = size;
            MakeShadowMap();
        }
        char why[96];
        std::snprintf(why, sizeof why, " (frames took %.1f ms, budget %.1f ms)", quality->decidingCost() * 1e3,
                      quality->budget() * 1e3);
        Log::Line("Picture quality " + std::to_string(quality->index() + 1) + " of " +
                  std::to_string(quality->levels()) + ": " + std::to_string(level.shadow_taps) + " shadow taps, map " +
                  std::to_string(shadow_size) + ", 3D view at " +
                  std::to_string(static_cast<int>(std::lround(level.resolution_scale * 100))) + " %" + why);
    }

    // The sky fills what no mesh covered: drawn after them at the far plane, it shades only
    // the pixels still at the cleared depth.
    void DrawSky(const Camera& cam) {
        BeginPass(kSkyPass);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        glDisable(GL_BLEND);
        sky_program.Use();
        sky_program.SetRgb("uTop", cam.skyTop());
        sky_program.SetRgb("uBottom", cam.skyBottom());
        sky_program.Set("uBands", static_cast<float>(kSkyBands));
        gl.BindVertexArray(empty_vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 2 * (kSkyBands + 1));
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        EndPass(kSkyPass);
    }

    // The mesh program's shadow taps: `taps` filtered taps (9, 4 or 1; 0 without shadows, as the
    // full weight on an unshadowed light) and where on the map each one looks, within the
    // program's own TAPS. Four are spread over about the footprint of nine, for a CPU that
    // shades each one; one is the map's own linear comparison, soft by a texel.
    void SetShadowTaps(int taps) {
        std::array<float, 27> t{};  // (x, y, weight) for up to nine
        const float texel = 1.0f / shadow_size;
        taps = std::min(taps, full_taps);
        size_t n = 0;
        const auto add = [&](float x, float y, float weight) {
            t[n++] = x * texel, t[n++] = y * texel, t[n++] = weight;
        };
        if (taps == 9) {
            for (int x = -1; x <= 1; ++x)
                for (int y = -1; y <= 1; ++y) add(static_cast<float>(x), static_cast<float>(y), 1.0f / 9);
        } else if (taps >= 4) {
            for (int x = 0; x < 2; ++x)
                for (int y = 0; y < 2; ++y) add((x * 2 - 1) * 0.75f, (y * 2 - 1) * 0.75f, 0.25f);
        } else if (taps >= 1) {
            add(0, 0, 1);
        }
        gl.Uniform3fv(mesh_program.Loc("uTaps"), full_taps, t.data());
    }

    // What one instance hands the mesh shaders (attribute locations 2 to 9).
    struct Instance {
        std::array<float, 16> model;
        std::array<float, 9> normal_matrix;  // columns: rotation / scale
        std::array<float, 3> color;
    };
    // 16 + 9 + 3 floats without padding, 112 bytes: the normal matrix starts at byte 64 and the
    // colour at byte 100.
    static_assert(sizeof(Instance) == 28 * sizeof(float));

    struct MeshDraw {
        const GpuMesh* mesh;
        const GpuMesh* caster;  // the same shape at its coarsest detail, for the shadow map
        Vec3 centre;
        float radius;   // bounding sphere in world units
        bool mirrored;  // a mirroring scale turns the winding
        Instance instance;
    };

    // Instances of one mesh with one winding, next to each other in `instances`: one draw call.
    struct Batch {
        const GpuMesh* mesh;
        bool mirrored;
        // Index of the batch's first instance in the buffer that both mesh passes share.
        size_t first;
        GLsizei count;
    };

    // Scratch reused by every frame, so that drawing allocates nothing once the scene settles.
    std::vector<Component*> found;
    // `by_depth`, `order` and `shadow_order` hold pointers into this vector, so it must not change
    // between CollectMeshes and the last Batches call of a frame.
    std::vector<MeshDraw> draws;
    std::vector<float> particle_vertices;
    std::vector<Instance> instances;
    std::vector<Batch> shadow_batches, main_batches;
    std::vector<const MeshDraw*> order, shadow_order;
    std::vector<std::pair<float, const MeshDraw*>> by_depth;

    // Every mesh of the active scene, in scene order, with its matrices, into `out`; a world unit
    // spans `px_per_unit` pixels on screen.
    void CollectMeshes(Scene& scene, float px_per_unit, std::vector<MeshDraw>& out) {
        out.clear();
        found.clear();
        scene.Collect(ComponentSet::Mesh, found);
        for (Component* c : found) {
            auto* r = static_cast<MeshRenderer*>(c);
            if (!r->enabled()) continue;
            const Transform& t = r->transform();
            const Vec3 world_scale = t.lossyScale();
            const Vec3 s = Scale(world_scale, r->size());
            // A shape flattened to nothing has no volume to show, and the normal matrix below
            // would divide by zero.
            if (std::fabs(s.x * s.y * s.z) < 1e-12f) continue;
            const float aspect = std::fabs(s.x) > 1e-6f ? std::fabs(s.y / s.x) : 1.0f;
            const Quat q = t.rotation();
            // The offset takes the transform's scale but not the renderer's own size, so resizing
            // a part leaves its centre where it was.
            const Vec3 centre = t.position() + q * Scale(world_scale, r->offset());
            // Normals go through the inverse transpose of rotation * scale: rotation / scale.
            const Vec3 x = q * Vec3{1 / s.x, 0, 0}, y = q * Vec3{0, 1 / s.y, 0}, z = q * Vec3{0, 0, 1 / s.z};
            // Round shapes as fine as their size on screen needs and no finer.
            const float round_radius = 0.5f * std::max(std::fabs(s.x), std::fabs(s.z)) * px_per_unit;
            // A sphere 2 units across at 50 pixels per unit comes in with a radius of 50 pixels.
            // The scale of the object is part of the radius, so the same shape can appear at
            // different details in one frame.
            const GpuMesh& mesh = Mesh(r->kind(), aspect, RoundDetailFor(round_radius));
            // A shadow-map texel covers many screen pixels: the coarsest shape casts the same shadow.
            const GpuMesh& caster = Mesh(r->kind(), aspect, kRoundDetails - 1);
            // The largest axis scales the radius, so the sphere holds the shape however it is
            // turned. A box of 10 x 0.1 x 10 gets about 8.66: generous, but nothing visible is
            // culled.
            const float reach = mesh.radius * std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)});
            const Color color = r->color();
            // The product of the three scales is negative when one or all three of them are, which
            // is exactly when the shape is mirrored; two negative scales amount to a rotation.
            out.push_back({&mesh,
                           &caster,
                           centre,
                           reach,
                           s.x * s.y * s.z < 0,
                           {Compose(centre, q, s).m,
                            {x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z},
                            {color.r, color.g, color.b}}});
        }
    }

    // Batches of `order` into `out`, one per mesh and winding in the order each first appears;
    // inside a batch the instances keep the order they had.
    void Batches(const std::vector<const MeshDraw*>& draws_in_order, std::vector<Batch>& out, bool casters = false) {
        // Only the list of batches is cleared. `instances` keeps growing over both calls of a
        // frame, because casters and visible meshes go to the GPU in one upload.
        out.clear();
        // As casters all details of a shape resolve to the same coarsest mesh, so near and far
        // copies fall into one batch.
        const auto mesh_of = [casters](const MeshDraw* d) { return casters ? d->caster : d->mesh; };
        for (const MeshDraw* d : draws_in_order) {
            const bool known = std::any_of(out.begin(), out.end(), [&](const Batch& b) {
                return b.mesh == mesh_of(d) && b.mirrored == d->mirrored;
            });
            if (!known) out.push_back({mesh_of(d), d->mirrored, 0, 0});
        }
        // Going over the draws once per batch puts the instances of a batch side by side, as a
        // single instanced call needs them.
        for (Batch& b : out) {
            b.first = instances.size();
            for (const MeshDraw* d : draws_in_order)
                if (mesh_of(d) == b.mesh && d->mirrored == b.mirrored) instances.push_back(d->instance);
            b.count = static_cast<GLsizei>(instances.size() - b.first);
        }
    }

    // Draws one batch: its mesh, with the instance attributes pointed at its run of instances.
    void DrawBatch(const Batch& b) {
        gl.BindVertexArray(b.mesh->vao);
        // VertexAttribPointer records the buffer bound at that moment, so the instance buffer must
        // be bound first. Positions and normals were recorded in Mesh and still come from the
        // mesh's own buffer.
        gl.BindBuffer(GL_ARRAY_BUFFER, instance_vbo);
        const auto at = [&](size_t member_offset) {
            // The batch's start goes into the attribute offsets, since OpenGL 3.3 has no draw call
            // that takes a first instance. A batch starting at instance 10 reads its first colour
            // at byte 10 * 112 + 100 = 1220.
            return reinterpret_cast<void*>(b.first * sizeof(Instance) + member_offset);
        };
        constexpr GLsizei kStride = sizeof(Instance);
        // A matrix attribute takes one location per column, so the model matrix fills 2 to 5 and
        // the normal matrix 6 to 8.
        for (int c = 0; c < 4; ++c)
            gl.VertexAttribPointer(2 + c, 4, GL_FLOAT, GL_FALSE, kStride,
                                   at(offsetof(Instance, model) + c * 4 * sizeof(float)));
        for (int c = 0; c < 3; ++c)
            gl.VertexAttribPointer(6 + c, 3, GL_FLOAT, GL_FALSE, kStride,
                                   at(offsetof(Instance, normal_matrix) + c * 3 * sizeof(float)));
        gl.VertexAttribPointer(9, 3, GL_FLOAT, GL_FALSE, kStride, at(offsetof(Instance, color)));
        // Seen through the camera, outward faces wind clockwise; a mirroring scale turns that.
        glFrontFace(b.mirrored ? GL_CCW : GL_CW);
        gl.DrawElementsInstanced(GL_TRIANGLES, b.mesh->count, GL_UNSIGNED_INT, nullptr, b.count);
    }

    // Into `shadow_order`: the casters whose shadow can fall where a visible pixel (of `by_depth`)
    // looks. The picture is the same, and the map skips the landslide above the view and the
    // course below it.
    void PickCasters(const Camera& cam, float aspect, Vec3 forward, const Mat4& map) {
        const float cam_depth = Dot(cam.transform().position(), forward);
        float near_depth = 1e30f, far_depth = -1e30f;
        for (const auto& [depth, d] : by_depth) {
            // The stored depths count from the world's origin along the view direction;
            // subtracting the camera's own gives view depths. With the camera at 10, a mesh at 25
            // with radius 2 spans 13 to 17.
            near_depth = std::min(near_depth, depth - cam_depth - d->radius);
            far_depth = std::max(far_depth, depth - cam_depth + d->radius);
        }
        near_depth = std::max(near_depth, cam.nearClip());
        far_depth = std::min(far_depth, cam.farClip());
        // Clip space is 2 wide, so one texel is 2 / shadow_size and the pad is three texels, more
        // than the widest filter pattern reaches.
        const MapArea seen = SeenMapArea(map, cam, aspect, near_depth, far_depth, 6.0f / shadow_size);
        const float stretch_x = RowStretch(map, 0), stretch_y = RowStretch(map, 1);
        // Goes through all draws and not just the visible ones, because a mesh outside the view
        // can still throw its shadow into it.
        for (const auto& d : draws) {
            if (!SphereInView(map, d.centre, d.radius)) continue;  // casts outside the map
            if (seen.Overlaps(RowAt(map, 0, d.centre), RowAt(map, 1, d.centre), d.radius * stretch_x,
                              d.radius * stretch_y))
                shadow_order.push_back(&d);
        }
    }

    // What the shadow map shows, as a hash: the light's box and every caster's shape and matrix.
    uint64_t ShadowKey(const ShadowBox& box) const {
        uint64_t h = 14695981039346656037ull;
        const auto mix = [&h](const void* data, size_t bytes) {
            const auto* p = static_cast<const unsigned char*>(data);
            for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
        };
        mix(box.view_proj.m.data(), sizeof box.view_proj.m);
        mix(&shadow_size, sizeof shadow_size);
        for (const MeshDraw* d : shadow_order) {
            mix(&d->caster, sizeof d->caster);
            mix(d->instance.model.data(), sizeof d->instance.model);
        }
        return h;
    }

    void DrawShadowMap(const ShadowBox& box) {
        BeginPass(kShadowPass);
        gl.BindFramebuffer(GL_FRAMEBUFFER, shadow_fbo);
        glViewport(0, 0, shadow_size, shadow_size);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        // Back faces into the map: the lit front faces then never compare against themselves.
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.5f, 2.0f);
        depth_program.Use();
        depth_program.Set("uLightViewProj", box.view_proj);
        for (const Batch& b : shadow_batches) DrawBatch(b);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glCullFace(GL_BACK);
        EndPass(kShadowPass);
        gl.BindFramebuffer(GL_FRAMEBUFFER, target_fbo);
    }

    void DrawMeshes(Scene& scene, const Camera& cam, const Mat4& view_proj, float aspect) {
        Lighting lighting;
        float shadow_strength = 0.5f;
        bool shadows = true;
        if (const Light* light = Light::Main(scene)) {
            lighting.to_light = -(light->transform().rotation() * Vec3::Forward());
            const Color c = light->color();
            const float i = light->intensity();
            lighting.light = {c.r * i, c.g * i, c.b * i, 1};
            lighting.sky = light->ambientSky();
            lighting.ground = light->ambientGround();
            shadows = light->shadows();
            shadow_strength = light->shadowStrength();
        }
        CollectMeshes(scene, target_height / (2 * std::max(1e-4f, cam.orthographicSize())), draws);
        instances.clear();
        // Nearest first, so that the depth test rejects hidden fragments before they are shaded.
        const Vec3 forward = cam.transform().rotation() * Vec3::Forward();
        by_depth.clear();
        for (const auto& d : draws)
            if (SphereInView(view_proj, d.centre, d.radius)) by_depth.push_back({Dot(d.centre, forward), &d});
        std::stable_sort(by_depth.begin(), by_depth.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        order.clear();
        for (const auto& [depth, d] : by_depth) order.push_back(d);
        // No visible mesh: nothing could show a shadow.
        shadows = shadows && shadow_fbo && shadow_strength > 0 && !by_depth.empty();
        ShadowBox box;
        shadow_order.clear();
        if (shadows) {
            box = FitShadowBox(-lighting.to_light, cam, aspect, shadow_size);
            PickCasters(cam, aspect, forward, box.view_proj);
        }
        Batches(shadow_order, shadow_batches, /*casters=*/true);
        Batches(order, main_batches);
        if (instances.empty()) return;
        gl.BindBuffer(GL_ARRAY_BUFFER, instance_vbo);
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instances.size() * sizeof(Instance)), instances.data(),
                      GL_STREAM_DRAW);
        if (shadows) {
            // The map stays as it is while no caster, the light and the box around the view moved.
            const uint64_t key = ShadowKey(box);
            if (key != shadow_key) {
                DrawShadowMap(box);
                UseTarget();
                shadow_key = key;
            }
        }

        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        mesh_program.Use();
        mesh_program.Set("uViewProj", view_proj);
        mesh_program.Set("uToLight", Normalized(lighting.to_light));
        mesh_program.SetRgb("uLightColor", lighting.light);
        mesh_program.SetRgb("uAmbientSky", lighting.sky);
        mesh_program.SetRgb("uAmbientGround", lighting.ground);
        mesh_program.Set("uShadowMap", 1);
        mesh_program.Set("uLightViewProj", box.view_proj);
        mesh_program.Set("uShadowStrength", shadows ? shadow_strength : 0.0f);
        mesh_program.Set("uShadowBias", 0.03f / box.depth_range);
        SetShadowTaps(shadows ? level.shadow_taps : 0);
        gl.ActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, shadow_map);
        gl.ActiveTexture(GL_TEXTURE0);
        SetFog(mesh_program, cam);
        BeginPass(kMeshPass);
        for (const Batch& b : main_batches) DrawBatch(b);
        EndPass(kMeshPass);
        glDisable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
    }

    void DrawParticles(Scene& scene, const Camera& cam, const Mat4& view_proj) {
        const Quat q = cam.transform().rotation();
        const Vec3 right = q * Vec3::Right(), up = q * Vec3::Up();
        std::vector<float>& v = particle_vertices;
        v.clear();
        found.clear();
        scene.Collect(ComponentSet::Particles, found);
        for (Component* c : found) {
            auto* ps = static_cast<ParticleSystem*>(c);
            if (!ps->enabled()) continue;
            for (const auto& p : ps->particles()) {
                const float half = ps->SizeOf(p) * 0.5f;
                const Color col = ps->ColorOf(p);
                const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
                for (const auto& k : corners) {
                    const Vec3 at = p.position + right * (k[0] * half) + up * (k[1] * half);
                    v.insert(v.end(), {at.x, at.y, at.z, k[0], k[1], col.r, col.g, col.b, col.a});
                }
            }
        }
        if (v.empty()) return;
        BeginPass(kParticlePass);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        particle_program.Use();
        particle_program.Set("uViewProj", view_proj);
        SetFog(particle_program, cam);
        gl.BindVertexArray(particle_vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, particle_vbo);
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size() / 9));
        glDepthMask(GL_TRUE);
        EndPass(kParticlePass);
    }

    // A software rasteriser compiles a program at its first draw, once for each kind of target.
    // Particles first show well into a run (the rider's first spray), where that compile would
    // stall a frame of play, so they are drawn once as soon as the first frame is shown: with
    // their pass's state, into the window's next frame (which clears before it draws) and into a
    // scaled view's kind of target, as one triangle without area and without alpha, so no pixel
    // changes.
    void CompileParticles() {
        // Set first, so that the early return below does not bring this back every frame.
        particles_compiled = true;
        DrawNoParticle();
        // The scaled view's target, made and dropped again only when none is in use yet.
        if (scene_fbo || !SceneTarget(1, 1)) return;
        gl.BindFramebuffer(GL_FRAMEBUFFER, scene_fbo);
        DrawNoParticle();
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        DropSceneTarget();
    }

    void DrawNoParticle() {
        // All zeros put the three vertices on one point and give them an alpha of 0, so the
        // rasteriser finds nothing to fill.
        const float none[3 * 9] = {};
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_FALSE);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glEnable(GL_BLEND);
        gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        particle_program.Use();
        particle_program.Set("uViewProj", Mat4::Identity());
        gl.BindVertexArray(particle_vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, particle_vbo);
        gl.BufferData(GL_ARRAY_BUFFER, sizeof none, none, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        gl.BindVertexArray(0);
        glDepthMask(GL_TRUE);
    }

    // -----------------------------------------------------------------------------------------
    // 7. The 2D pass

    void Draw2D(const DrawList2D& list, int width, int height, Pass pass) {
        if (list.commands().empty()) return;
        BeginPass(pass);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_SCISSOR_TEST);
        ui_program.Use();
        ui_program.Set("uScreen", static_cast<float>(width), static_cast<float>(height));
        ui_program.Set("uTex", 0);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindVertexArray(quad_vao);
        const Rect screen{0, 0, static_cast<float>(width), static_cast<float>(height)};
        for (const auto& cmd : list.commands()) {
            // A command that never set its clip (all zero) is clipped to the screen only.
            const Rect clip = (cmd.clip == Rect{} ? screen : cmd.clip.Intersect(screen));
            const bool outline = cmd.kind == DrawCommand::Kind::Rect && cmd.border > 0 && cmd.border_color.a > 0;
            if (clip.width <= 0 || clip.height <= 0 || (cmd.color.a <= 0 && !outline)) continue;
            const int cx = static_cast<int>(std::floor(clip.x)), cy = static_cast<int>(std::floor(clip.y));
            const int cw = static_cast<int>(std::ceil(clip.xMax())) - cx,
                      ch = static_cast<int>(std::ceil(clip.yMax())) - cy;
            glScissor(view.x + cx, view.y + height - (cy + ch), cw, ch);
            switch (cmd.kind) {
                case DrawCommand::Kind::Rect: {
                    ui_program.Set("uMode", 0);
                    glBindTexture(GL_TEXTURE_2D, white_texture);
                    Quad(cmd.rect);
                    ui_program.Set("uColor", cmd.color);
                    ui_program.Set("uBorderColor", cmd.border_color);
                    ui_program.Set("uRadius", cmd.corner_radius);
                    ui_program.Set("uBorder", cmd.border);
                    glDrawArrays(GL_TRIANGLES, 0, 6);
                    break;
                }
                case DrawCommand::Kind::Text: {
                    if (cmd.text.empty()) break;
                    const int size = Font::ClampSize(cmd.font_size);
                    ui_program.Set("uMode", 2);
                    ui_program.Set("uColor", cmd.color);
                    for (const auto& line : font->Layout(cmd.text, size, cmd.rect, cmd.align, cmd.word_wrap)) {
                        const TextEntry* t = Line(line.text, size);
                        if (!t) continue;
                        // Whole pixels keep the glyphs sharp.
                        Quad({std::round(line.x), std::round(line.y), static_cast<float>(t->width),
                              static_cast<float>(t->height)});
                        glBindTexture(GL_TEXTURE_2D, t->texture);
                        glDrawArrays(GL_TRIANGLES, 0, 6);
                    }
                    break;
                }
                case DrawCommand::Kind::Image: {
                    const GLuint tex = Image(cmd.texture);
                    if (!tex) break;
                    ui_program.Set("uMode", 1);
                    Quad(cmd.rect);
                    ui_program.Set("uColor", cmd.color);
                    glBindTexture(GL_TEXTURE_2D, tex);
                    glDrawArrays(GL_TRIANGLES, 0, 6);
                    break;
                }
            }
        }
        glDisable(GL_SCISSOR_TEST);
        EndPass(pass);
    }

    // Places the unit square for the next draw; ui_program must be in use. `uRect` is set through
    // GL directly because the four-component setter takes a Color, and the size goes out a second
    // time for the fragment shader.
    void Quad(const Rect& r) {
        gl.Uniform4f(ui_program.Loc("uRect"), r.x, r.y, r.width, r.height);
        ui_program.Set("uSize", r.width, r.height);
    }

    // -----------------------------------------------------------------------------------------
    // 10. The pass report (RendererOptions::pass_report)

    bool Reporting() const { return !passes.empty() && !counting && frame >= kReportFirstFrame; }

    void BeginPass(Pass pass) {
        if (!Reporting()) return;
        glFinish();  // what was asked before is not this pass's
        pass_started = std::chrono::steady_clock::now();
        gl.BeginQuery(GL_SAMPLES_PASSED, passes[pass].samples_query);
        gl.BeginQuery(GL_TIME_ELAPSED, passes[pass].time_query);
    }

    // `pixels` >= 0: what a pass without fragments of its own (the blit) wrote.
    void EndPass(Pass pass, double pixels = -1) {
        if (!Reporting()) return;
        gl.EndQuery(GL_TIME_ELAPSED);
        gl.EndQuery(GL_SAMPLES_PASSED);
        glFinish();
        PassStats& p = passes[pass];
        p.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - pass_started).count();
        GLuint samples = 0, ns = 0;
        gl.GetQueryObjectuiv(p.samples_query, GL_QUERY_RESULT, &samples);
        gl.GetQueryObjectuiv(p.time_query, GL_QUERY_RESULT, &ns);
        p.pixels += pixels >= 0 ? pixels : static_cast<double>(samples);
        p.gpu += ns * 1e-9;
        ++p.frames;
    }

    void DropOverdrawTarget() {
        if (overdraw_fbo) gl.DeleteFramebuffers(1, &overdraw_fbo);
        if (overdraw_color) gl.DeleteRenderbuffers(1, &overdraw_color);
        if (overdraw_depth) gl.DeleteRenderbuffers(1, &overdraw_depth);
        overdraw_fbo = overdraw_color = overdraw_depth = 0;
    }

    // A window-sized target with a stencil buffer, where the overdraw frame is drawn once more.
    bool OverdrawTarget(int width, int height) {
        DropOverdrawTarget();
        gl.GenFramebuffers(1, &overdraw_fbo);
        gl.GenRenderbuffers(1, &overdraw_color);
        gl.GenRenderbuffers(1, &overdraw_depth);
        gl.BindRenderbuffer(GL_RENDERBUFFER, overdraw_color);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        gl.BindRenderbuffer(GL_RENDERBUFFER, overdraw_depth);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        gl.BindFramebuffer(GL_FRAMEBUFFER, overdraw_fbo);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, overdraw_color);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, overdraw_depth);
        const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) DropOverdrawTarget();
        return complete;
    }

    // Draws the frame once more with every shaded fragment adding one to its pixel's stencil
    // value (fragments the depth test turned away before shading add nothing), at full
    // resolution, and saves the counts as a picture: black none, then blue, green, yellow,
    // red and white for one, two, three, four and five or more.
    void DrawOverdraw(Engine& engine, int window_width, int window_height) {
        if (!OverdrawTarget(window_width, window_height)) {
            overdraw_summary = "no overdraw picture: the driver made no stencil target";
            return;
        }
        window_fbo = overdraw_fbo;
        counting = true;
        gl.BindFramebuffer(GL_FRAMEBUFFER, overdraw_fbo);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
        DrawFrame(engine, window_width, window_height);
        glDisable(GL_STENCIL_TEST);
        std::vector<uint8_t> counts(static_cast<size_t>(window_width) * window_height);
        gl.BindFramebuffer(GL_FRAMEBUFFER, overdraw_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, window_width, window_height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, counts.data());
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        counting = false;
        window_fbo = 0;
        DropOverdrawTarget();

        static constexpr uint8_t kHeat[6][3] = {{0, 0, 0},     {40, 90, 230}, {40, 200, 70},
                                                {240, 220, 40}, {230, 50, 40}, {255, 255, 255}};
        std::array<double, 6> share{};
        double sum = 0;
        std::vector<uint8_t> picture(counts.size() * 3);
        for (int y = 0; y < window_height; ++y)
            for (int x = 0; x < window_width; ++x) {
                const uint8_t n = counts[static_cast<size_t>(y) * window_width + x];
                const uint8_t* c = kHeat[std::min<int>(n, 5)];
                const size_t at = (static_cast<size_t>(window_height - 1 - y) * window_width + x) * 3;
                std::copy_n(c, 3, picture.begin() + static_cast<std::ptrdiff_t>(at));
                if (x < view.x || x >= view.x + view.width || y < view.y || y >= view.y + view.height) continue;
                share[std::min<int>(n, 5)] += 1;
                sum += n;
            }
        const double pixels = std::max(1.0, static_cast<double>(view.width) * view.height);
        char line[256];
        std::snprintf(line, sizeof line,
                      "Overdraw of frame %lld: %.2f fragments a pixel; pixels with 0: %.1f %%, 1: %.1f %%, 2: %.1f %%, "
                      "3: %.1f %%, 4: %.1f %%, 5 or more: %.1f %%",
                      frame, sum / pixels, 100 * share[0] / pixels, 100 * share[1] / pixels, 100 * share[2] / pixels,
                      100 * share[3] / pixels, 100 * share[4] / pixels, 100 * share[5] / pixels);
        overdraw_summary = line;
        const std::string png = options.pass_report + ".overdraw.png";
        std::string why;
        if (!WritePng(png, window_width, window_height, 3, picture, why))
            overdraw_summary += "\nno overdraw picture: " + why;
    }

    void WritePassReport() {
        if (passes.empty()) return;
        std::string out;
        char line[512];
        const double view_pixels = std::max(1.0, static_cast<double>(report_width) * report_height);
        std::snprintf(line, sizeof line, "Passes of %lld frames (%lld to %lld), view %dx%d, quality level %zu of %zu\n",
                      reported_frames, first_reported, last_reported, report_width, report_height,
                      quality ? quality->index() + 1 : 1, quality ? quality->levels() : 1);
        out += line;
        std::snprintf(line, sizeof line, "%-14s %-9s %7s %14s %9s %11s %11s\n", "pass", "shader", "frames",
                      "pixels/frame", "per view", "ms/frame", "GPU ms");
        out += line;
        double all_pixels = 0, all_wall = 0, all_gpu = 0;
        std::vector<std::pair<double, const char*>> by_time;
        const double frames = std::max<long long>(1, reported_frames);
        for (int i = 0; i < kPasses; ++i) {
            const PassStats& p = passes[static_cast<size_t>(i)];
            // Per reported frame, so that a pass some frames skip counts for what it costs the run.
            const double px = p.pixels / frames, wall = p.wall / frames, gpu = p.gpu / frames;
            std::snprintf(line, sizeof line, "%-14s %-9s %7lld %14.0f %9.2f %11.3f %11.3f\n", kPassNames[i],
                          kPassShaders[i], p.frames, px, px / view_pixels, wall * 1e3, gpu * 1e3);
            out += line;
            all_pixels += px, all_wall += wall, all_gpu += gpu;
            by_time.push_back({wall, kPassShaders[i]});
        }
        std::snprintf(line, sizeof line, "%-14s %-9s %7lld %14.0f %9.2f %11.3f %11.3f\n", "all", "", reported_frames,
                      all_pixels, all_pixels / view_pixels, all_wall * 1e3, all_gpu * 1e3);
        out += line;
        // The 2D passes share one shader: its time is theirs together.
        std::map<std::string, double> by_shader;
        for (const auto& [t, shader] : by_time) by_shader[shader] += t;
        std::vector<std::pair<double, std::string>> ranked;
        for (const auto& [shader, t] : by_shader) ranked.push_back({t, shader});
        std::sort(ranked.rbegin(), ranked.rend());
        if (ranked.size() >= 2) {
            std::snprintf(line, sizeof line, "Dominant shaders: %s (%.0f %%), %s (%.0f %%)\n", ranked[0].second.c_str(),
                          100 * ranked[0].first / std::max(1e-12, all_wall), ranked[1].second.c_str(),
                          100 * ranked[1].first / std::max(1e-12, all_wall));
            out += line;
        }
        if (!overdraw_summary.empty()) out += overdraw_summary + "\n";
        if (std::FILE* f = std::fopen(options.pass_report.c_str(), "w")) {
            std::fputs(out.c_str(), f);
            std::fclose(f);
        } else {
            Log::Line("Pass report failed: cannot write " + options.pass_report);
        }
    }

    // -----------------------------------------------------------------------------------------
    // 8. The frame

    // The very first frame: the sky's gradient in bands cleared one by one, nothing drawn. A
    // software rasteriser compiles each program for its state at its first draw, on the frame's
    // own thread, at more than twice what the rest of the start costs; the window shows this
    // meanwhile instead of staying empty, and the next frame, the full one, pays for them.
    void DrawFirstFrame(Engine& engine, int window_width, int window_height) {
        gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo);
        glViewport(0, 0, window_width, window_height);
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        glClearColor(0.08f, 0.1f, 0.14f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        if (const Camera* cam = Camera::Main(engine.scene())) {
            const Color top = cam->skyTop(), bottom = cam->skyBottom();
            for (int i = 0; i < kSkyBands; ++i) {
                const int y0 = view.height * i / kSkyBands, y1 = view.height * (i + 1) / kSkyBands;
                const float x = (i + 0.5f) / kSkyBands, t = x * x * (3 - 2 * x);
                glScissor(view.x, view.y + y0, view.width, y1 - y0);
                glClearColor(bottom.r + (top.r - bottom.r) * t, bottom.g + (top.g - bottom.g) * t,
                             bottom.b + (top.b - bottom.b) * t, 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        } else {
            glScissor(view.x, view.y, view.width, view.height);
            glClearColor(0.75f, 0.85f, 0.93f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
    }

    // Every pass of the frame into `window_fbo`, the view placed in a window of that size.
    void DrawFrame(Engine& engine, int window_width, int window_height) {
        const int width = view.width, height = view.height;
        gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo);
        // Dark bars beside the view, then the view itself.
        glViewport(0, 0, window_width, window_height);
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        glClearColor(0.08f, 0.1f, 0.14f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        UseView();
        Scene& scene = engine.scene();
        if (const Camera* cam = Camera::Main(scene)) {
            const float aspect = static_cast<float>(width) / height;
            const Mat4 view_proj = OrthoViewProjection(*cam, aspect);
            // The 3D passes at the level's resolution: into the scaled target, blown up below.
            // The overdraw frame counts the full-resolution picture.
            const float scale = counting ? 1.0f : level.resolution_scale;
            const int sw = std::max(1, static_cast<int>(std::lround(width * scale)));
            const int sh = std::max(1, static_cast<int>(std::lround(height * scale)));
            const bool scaled = scale < 1 && SceneTarget(sw, sh);
            if (scaled) {
                target_fbo = scene_fbo;
                target_x = target_y = 0;
                target_width = sw;
                target_height = sh;
                gl.BindFramebuffer(GL_FRAMEBUFFER, scene_fbo);
                UseTarget();
                glClear(GL_DEPTH_BUFFER_BIT);  // the sky paints every colour
            } else {
                target_fbo = window_fbo;
                target_x = view.x;
                target_y = view.y;
                target_width = width;
                target_height = height;
            }
            DrawMeshes(scene, *cam, view_proj, aspect);
            DrawSky(*cam);  // paints every pixel no mesh did
            DrawParticles(scene, *cam, view_proj);
            if (scaled) {
                BeginPass(kBlitPass);
                gl.BindFramebuffer(GL_READ_FRAMEBUFFER, scene_fbo);
                gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, window_fbo);
                gl.BlitFramebuffer(0, 0, sw, sh, view.x, view.y, view.x + width, view.y + height, GL_COLOR_BUFFER_BIT,
                                   GL_LINEAR);
                gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo);
                EndPass(kBlitPass, static_cast<double>(width) * height);
                target_fbo = window_fbo;
                UseView();
            }
        } else {
            glEnable(GL_SCISSOR_TEST);
            glScissor(view.x, view.y, width, height);
            glClearColor(0.75f, 0.85f, 0.93f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
        }
        Draw2D(engine.canvasLayer(), width, height, kCanvasPass);
        Draw2D(engine.guiLayer(), width, height, kGuiPass);
        gl.BindVertexArray(0);
    }

    // -----------------------------------------------------------------------------------------
    // 9. Screenshots

    void SaveScreenshot(const std::string& path, int width, int height) {
        std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 3);
        // GL pads rows to four bytes by default. A width of 1079 has rows of 3237 bytes, which
        // would grow to 3240 and run past the tightly sized buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        // GL rows run bottom-up, PNG rows top-down.
        std::vector<uint8_t> flipped(rows.size());
        const size_t stride = static_cast<size_t>(width) * 3;
        for (int y = 0; y < height; ++y)
            std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * stride), stride,
                        flipped.begin() + static_cast<std::ptrdiff_t>(y * stride));
        std::string why;
        if (WritePng(path, width, height, 3, flipped, why))
            Log::Line("Screenshot saved to " + path);
        else
            Log::Line("Screenshot failed: " + why);
    }
};

// Init calls GL, so the window's context has to be current here. A failure does not throw: the
// object stays usable, ready() is false and Draw does nothing.
Renderer::Renderer(std::shared_ptr<Window> window, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->window = std::move(window);
    impl_->options = options;
    impl_->ready = impl_->Init();
    if (!impl_->ready) Log::Line("Drawing unavailable: " + impl_->error);
}

// Defined here because deleting the unique_ptr's target needs the complete Impl.
Renderer::~Renderer() = default;

bool Renderer::ready() const { return impl_->ready; }
const std::string& Renderer::error() const { return impl_->error; }

void Renderer::SetFont(std::shared_ptr<Font> font) {
    if (!font) return;
    impl_->font = std::move(font);
    // The cached pictures are keyed by size and line, not by font, so old ones would go on showing
    // the old glyphs. After a failed Init the map is empty and no GL call is made.
    for (auto& [key, t] : impl_->texts) glDeleteTextures(1, &t.texture);
    impl_->texts.clear();
}

// `frame` counts as the engine's clock does. Draw saves the picture when it reaches that number,
// and reports a failure if the number has already passed.
void Renderer::RequestScreenshot(long long frame, std::string path) {
    impl_->screenshots.emplace_back(frame, std::move(path));
}

size_t Renderer::pendingScreenshots() const { return impl_->screenshots.size(); }

QualityLevel Renderer::quality() const { return impl_->level; }

void Renderer::Poll(Engine& engine) {
    if (!impl_->window || !impl_->window->isOpen()) return;
    // A displayed frame may run several ticks, each polled: it starts at the first.
    if (!impl_->frame_open) impl_->frame_started = Impl::Clock::now();
    impl_->frame_open = impl_->frame_timed = true;
    const int w = impl_->window->drawableWidth(), h = impl_->window->drawableHeight();
    if (w <= 0 || h <= 0) return;
    const PortraitView view = PortraitView::Of(w, h);
    engine.SetScreenSize(view.width, view.height);
}

void Renderer::Draw(Engine& engine) {
    Impl& r = *impl_;
    if (!engine.windowed() || !r.ready || !r.window->isOpen()) return;
    r.frame = engine.clock().frame;
    const int window_width = r.window->drawableWidth(), window_height = r.window->drawableHeight();
    if (window_width <= 0 || window_height <= 0) return;
    r.view = PortraitView::Of(window_width, window_height);
    if (!r.passes.empty() && r.frame == kOverdrawFrame) r.DrawOverdraw(engine, window_width, window_height);
    if (r.Reporting()) {
        if (r.first_reported < 0) r.first_reported = r.frame;
        r.last_reported = r.frame;
        ++r.reported_frames;
        r.report_width = r.view.width;
        r.report_height = r.view.height;
    }
    r.BeginFrameQuery();
    if (r.first_frame_drawn || !r.passes.empty()) {
        r.DrawFrame(engine, window_width, window_height);
    } else {
        r.DrawFirstFrame(engine, window_width, window_height);
        r.first_frame_drawn = true;
    }
    r.EndFrameQuery();
    r.commands_done = Impl::Clock::now();

    for (auto it = r.screenshots.begin(); it != r.screenshots.end();) {
        if (it->first == r.frame) {
            r.SaveScreenshot(it->second, window_width, window_height);  // bars and all
            it = r.screenshots.erase(it);
        } else if (it->first < r.frame) {
            Log::Line("Screenshot failed: frame " + std::to_string(it->first) + " was not drawn");
            it = r.screenshots.erase(it);
        } else {
            ++it;
        }
    }
    r.window->Swap();
    r.swap_done = Impl::Clock::now();
    if (!r.particles_compiled) r.CompileParticles();
    r.MeasureFrame();
    r.frame_open = false;
    r.Evict();
}

}  // namespace engine
