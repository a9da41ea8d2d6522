#pragma once

namespace posella::shaders {

// Material programs: templates with markers where the material's hooks and the property
// uniforms are spliced in (see material_programs.cpp).
extern const char* const materialVertex;
extern const char* const materialFragment;
extern const char* const depthFragment;

// A full-screen triangle from gl_VertexID; outputs `uv` 0…1.
extern const char* const fullscreenVertex;

extern const char* const reconstructFragment;
extern const char* const farthestSampleFragment;
extern const char* const backgroundFragment;
extern const char* const equirectToCubeFragment;
extern const char* const prefilterFragment;
extern const char* const dfgFragment;
extern const char* const ssrFragment;
extern const char* const dofPrepareFragment;
extern const char* const dofGatherFragment;
extern const char* const bloomPrefilterFragment;
extern const char* const bloomDownsampleFragment;
extern const char* const bloomUpsampleFragment;
extern const char* const finalFragment;

}  // namespace posella::shaders
