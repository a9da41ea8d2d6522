/*
 * Wraps freshly generated GL object names in the move-only Handle owners, compiles and links
 * vertex-plus-fragment programs with fixed attribute slots, and allocates 2D texture storage.
 * Every function here issues GL calls, so a context must be current on the calling thread. The
 * returned handles delete their objects when destroyed.
 */
#include "render/gl_objects.h"

#include <algorithm>
#include <vector>

namespace posella::gl {

// Each make function asks the driver for one name and hands it to its owner. If glGen leaves `n`
// at 0, the result is an empty handle that tests false.
Buffer makeBuffer() {
    GLuint n = 0;
    glGenBuffers(1, &n);
    return Buffer(n);
}

VertexArray makeVertexArray() {
    GLuint n = 0;
    glGenVertexArrays(1, &n);
    return VertexArray(n);
}

Texture makeTexture() {
    GLuint n = 0;
    glGenTextures(1, &n);
    return Texture(n);
}

Framebuffer makeFramebuffer() {
    GLuint n = 0;
    glGenFramebuffers(1, &n);
    return Framebuffer(n);
}

Renderbuffer makeRenderbuffer() {
    GLuint n = 0;
    glGenRenderbuffers(1, &n);
    return Renderbuffer(n);
}

Sampler makeSampler() {
    GLuint n = 0;
    glGenSamplers(1, &n);
    return Sampler(n);
}

namespace {

// On failure it returns an empty handle, and the failed shader object is deleted as `shader`
// leaves scope. The driver's message is appended to `log` with a stage prefix, and any stage other
// than vertex is labelled "fragment".
Shader compile(GLenum stage, const std::string& source, std::string* log) {
    Shader shader(glCreateShader(stage));
    const char* text = source.c_str();
    glShaderSource(shader.get(), 1, &text, nullptr);
    glCompileShader(shader.get());
    GLint ok = 0;
    glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetShaderiv(shader.get(), GL_INFO_LOG_LENGTH, &length);
        // At least one byte is allocated, so data() is a valid terminated string even when the
        // driver reports a zero-length log.
        std::vector<char> text(size_t(std::max(length, 1)));
        glGetShaderInfoLog(shader.get(), GLsizei(text.size()), nullptr, text.data());
        if (log)
            *log +=
                std::string(stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + text.data();
        return Shader();
    }
    return shader;
}

}  // namespace

Program linkProgram(const std::string& vertexSource, const std::string& fragmentSource,
                    std::string* log) {
    // Both stages are compiled before the check, so one call's log can carry the errors of both.
    Shader vertex = compile(GL_VERTEX_SHADER, vertexSource, log);
    Shader fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, log);
    if (!vertex || !fragment) return Program();
    Program program(glCreateProgram());
    glAttachShader(program.get(), vertex.get());
    glAttachShader(program.get(), fragment.get());
    // Bindings take effect only at link time. They fix inPosition, inNormal and inTexcoord at 0, 1
    // and 2 for every program, whatever order the source declares them in.
    glBindAttribLocation(program.get(), 0, "inPosition");
    glBindAttribLocation(program.get(), 1, "inNormal");
    glBindAttribLocation(program.get(), 2, "inTexcoord");
    glLinkProgram(program.get());
    // Detaching after the link lets the shader objects be deleted when their handles leave scope.
    // The linked program keeps its code.
    glDetachShader(program.get(), vertex.get());
    glDetachShader(program.get(), fragment.get());
    GLint ok = 0;
    glGetProgramiv(program.get(), GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetProgramiv(program.get(), GL_INFO_LOG_LENGTH, &length);
        std::vector<char> text(size_t(std::max(length, 1)));
        glGetProgramInfoLog(program.get(), GLsizei(text.size()), nullptr, text.data());
        if (log) *log += std::string("link: ") + text.data();
        return Program();
    }
    return program;
}

// The format/type pair only has to be valid for the internal format, because no pixels are
// uploaded. Unlisted formats, such as 8-bit RGBA, fall back to RGBA bytes.
Texture makeTexture2D(GLenum internalFormat, int width, int height, int levels) {
    Texture texture = makeTexture();
    glBindTexture(GL_TEXTURE_2D, texture.get());
    GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
    switch (internalFormat) {
        case GL_DEPTH_COMPONENT24:
        case GL_DEPTH_COMPONENT32F:
            format = GL_DEPTH_COMPONENT;
            type = GL_FLOAT;
            break;
        case GL_RG16F:
            format = GL_RG;
            type = GL_FLOAT;
            break;
        case GL_R16F:
        case GL_R32F:
            format = GL_RED;
            type = GL_FLOAT;
            break;
        case GL_RGBA16F:
        case GL_RGBA32F:
            type = GL_FLOAT;
            break;
        default:
            break;
    }
    // Each level halves both sides, clamped at 1. For example, 256 × 64 with 3 levels allocates
    // 256 × 64, 128 × 32 and 64 × 16.
    for (int level = 0; level < levels; ++level)
        glTexImage2D(GL_TEXTURE_2D, level, GLint(internalFormat), std::max(1, width >> level),
                     std::max(1, height >> level), 0, format, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // The level range is limited to what was allocated, which keeps the texture complete.
    // Mipmapped filtering is chosen only when more than one level exists.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

}  // namespace posella::gl
