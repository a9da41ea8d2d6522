#include <gtest/gtest.h>

#include "render/material_programs.h"

namespace posella {
namespace {

using Argument = ParsedHook::Argument;

TEST(ParseHook, SplitsArgumentsDeclarationsAndBodies) {
    const ParsedHook hook = parseHook(
        "#pragma arguments\n"
        "float3 sss; float3 sssTint; // SceneKit spellings\n"
        "float amount;\n"
        "#pragma declarations\n"
        "float luma(vec3 c) { return dot(c, vec3(0.3, 0.59, 0.11)); }\n"
        "#pragma body\n"
        "_output.color.rgb += sss;\n"
        "#pragma arguments\n"
        "vec2 edge;\n"
        "#pragma body\n"
        "_output.color.rgb *= amount;\n");
    // Arguments gather across repeated sections in order, float3 is read as vec3, and the trailing
    // comment is dropped.
    EXPECT_EQ(hook.arguments,
              (std::vector<Argument>{
                  {"vec3", "sss"}, {"vec3", "sssTint"}, {"float", "amount"}, {"vec2", "edge"}}));
    EXPECT_NE(hook.declarations.find("float luma"), std::string::npos);
    // Each body section stays a separate body rather than being joined to the others.
    ASSERT_EQ(hook.bodies.size(), 2u);
    EXPECT_NE(hook.bodies[0].find("+= sss"), std::string::npos);
    EXPECT_NE(hook.bodies[1].find("*= amount"), std::string::npos);
}

TEST(ParseHook, TextWithoutPragmasIsOneBody) {
    const ParsedHook hook = parseHook("_surface.diffuse.rgb *= 0.5;\n#pragma transparent\n");
    EXPECT_TRUE(hook.arguments.empty());
    ASSERT_EQ(hook.bodies.size(), 1u);
    EXPECT_EQ(hook.bodies[0], "_surface.diffuse.rgb *= 0.5;\n");
    EXPECT_TRUE(parseHook("").bodies.empty());
}

}  // namespace
}  // namespace posella
