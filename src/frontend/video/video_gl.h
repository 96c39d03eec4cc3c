#pragma once
// The OpenGL entry points of the video output, shared with the shader
// presets; filled by video_open. Include after SDL_opengl.h.

// The OpenGL functions in the order they are looked up; the first missing
// one leaves OpenGL unused.
#define VIDEO_GL_FUNCTIONS(X)                                                                                        \
    X(glGenTextures) X(glDeleteTextures) X(glBindTexture) X(glTexImage2D) X(glTexSubImage2D) X(glTexParameteri)      \
    X(glViewport) X(glClearColor) X(glClear) X(glEnable) X(glDisable) X(glBlendFunc) X(glDrawArrays)                 \
    X(glPixelStorei) X(glGetString) X(glCreateShader) X(glShaderSource) X(glCompileShader) X(glGetShaderiv)          \
    X(glGetShaderInfoLog) X(glDeleteShader) X(glCreateProgram) X(glDeleteProgram) X(glAttachShader)                  \
    X(glBindAttribLocation) X(glLinkProgram) X(glGetProgramiv) X(glGetProgramInfoLog) X(glUseProgram)                \
    X(glGetUniformLocation) X(glGetAttribLocation) X(glUniform1i) X(glUniform1f) X(glUniform2f) X(glUniform4f)       \
    X(glUniformMatrix4fv) X(glVertexAttribPointer) X(glEnableVertexAttribArray) X(glDisableVertexAttribArray)        \
    X(glVertexAttrib4f) X(glActiveTexture) X(glGenerateMipmap) X(glGenFramebuffers) X(glDeleteFramebuffers)          \
    X(glBindFramebuffer) X(glFramebufferTexture2D) X(glCheckFramebufferStatus)

struct video_gl_t {
#define VIDEO_GL_POINTER(name) decltype(&::name) name;
    VIDEO_GL_FUNCTIONS(VIDEO_GL_POINTER)
#undef VIDEO_GL_POINTER
    decltype(&::glReadPixels) glReadPixels;  // for video_read_drawable only
};

extern video_gl_t video_gl;

// A program made of one vertex and one fragment shader, each given in parts,
// with the attribute names bound to locations 0, 1, ... On failure it
// returns 0 with the stage that failed ("vertex", "fragment" or "link") and
// its info log.
struct video_gl_source_t {
    const char* const* vertex;
    int vertex_parts;
    const char* const* fragment;
    int fragment_parts;
    const char* const* attributes;
    int attribute_count;
};
GLuint video_gl_program(const video_gl_source_t& source, const char** stage, char* log, size_t log_size);
