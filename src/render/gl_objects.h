#pragma once

#include <epoxy/gl.h>
#include <string>
#include <utility>

namespace posella::gl {

// Move-only owners of GL object names. Each deletes its object on destruction, which must
// happen while the context that made it is current (the renderer guarantees this by releasing
// everything inside its own CurrentContext scope).
template <void (*Delete)(GLuint)>
class Handle {
  public:
    Handle() = default;
    explicit Handle(GLuint name) : name_(name) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    GLuint get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }
    void reset() {
        if (name_) Delete(name_);
        name_ = 0;
    }

  private:
    GLuint name_ = 0;
};

namespace detail {
inline void deleteBuffer(GLuint n) {
    glDeleteBuffers(1, &n);
}
inline void deleteVertexArray(GLuint n) {
    glDeleteVertexArrays(1, &n);
}
inline void deleteTexture(GLuint n) {
    glDeleteTextures(1, &n);
}
inline void deleteFramebuffer(GLuint n) {
    glDeleteFramebuffers(1, &n);
}
inline void deleteRenderbuffer(GLuint n) {
    glDeleteRenderbuffers(1, &n);
}
inline void deleteSampler(GLuint n) {
    glDeleteSamplers(1, &n);
}
inline void deleteProgram(GLuint n) {
    glDeleteProgram(n);
}
inline void deleteShader(GLuint n) {
    glDeleteShader(n);
}
}  // namespace detail

using Buffer = Handle<detail::deleteBuffer>;
using VertexArray = Handle<detail::deleteVertexArray>;
using Texture = Handle<detail::deleteTexture>;
using Framebuffer = Handle<detail::deleteFramebuffer>;
using Renderbuffer = Handle<detail::deleteRenderbuffer>;
using Sampler = Handle<detail::deleteSampler>;
using Program = Handle<detail::deleteProgram>;
using Shader = Handle<detail::deleteShader>;

Buffer makeBuffer();
VertexArray makeVertexArray();
Texture makeTexture();
Framebuffer makeFramebuffer();
Renderbuffer makeRenderbuffer();
Sampler makeSampler();

// Compiles and links; on failure returns an empty program and the driver's log in `log`.
Program linkProgram(const std::string& vertexSource, const std::string& fragmentSource,
                    std::string* log);

// A 2D texture with storage for `levels` mip levels (immutable-format style, via glTexImage2D).
Texture makeTexture2D(GLenum internalFormat, int width, int height, int levels = 1);

}  // namespace posella::gl
