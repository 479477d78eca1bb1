#pragma once

// One triangle strip over the whole viewport; the picture's first row
// (t = 0) lands at the top.
namespace glquad {
inline constexpr float kVertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr float kTexCoords[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
inline constexpr int kVertexIn = 0;
inline constexpr int kTextureIn = 1;
}  // namespace glquad
