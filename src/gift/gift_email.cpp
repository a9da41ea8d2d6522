/*
 * Turns the --gift-email arguments into a recipe and the note, from and to fields, makes the
 * target folder and hands them to GiftComposer::compose, printing the code and five paths on
 * success or one error line with status 1. The recipe comes from --code when that flag is present,
 * else a non-empty POSELLA_CODE, else the launch recipe from the settings. Because a folder is
 * always passed, compose neither writes into nor prunes the gifts area.
 */
#include "gift/gift_email.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "platform/environment.h"
#include "platform/settings.h"
#include "recipe/gift_code.h"
#include "recipe/launch_recipe.h"

namespace posella {
namespace {

namespace fs = std::filesystem;

// The argument after the first occurrence of name. The process entry has already refused a value
// flag that is last or followed by another flag, so a value that looks like a flag only reaches
// here from a direct call, and counts as missing.
std::optional<std::string> valueOf(std::string_view name,
                                   const std::vector<std::string>& arguments) {
    // Stops before the last argument, so a name with nothing after it gives no value; e.g.
    // {"--to"} yields nullopt.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != name) continue;
        if (arguments[i + 1].starts_with("--")) return std::nullopt;
        return arguments[i + 1];
    }
    return std::nullopt;
}

bool present(std::string_view name, const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments)
        if (argument == name) return true;
    return false;
}

}  // namespace

int runGiftEmail(const std::vector<std::string>& arguments, const PortraitRenderer& render,
                 std::ostream& out, std::ostream& err) {
    const std::optional<std::string> directory = valueOf("--gift-email", arguments);
    if (!directory || directory->empty()) {
        err << "--gift-email requires a directory\n" << std::flush;
        return 1;
    }

    PosellaRecipe recipe;
    // Presence alone picks this branch: a --code without a usable value decodes the empty string
    // rather than falling through to POSELLA_CODE.
    if (present("--code", arguments)) {
        const std::string code = valueOf("--code", arguments).value_or("");
        auto decoded = decodeGiftCode(code);
        if (!decoded) {
            err << "not a valid gift code: " << code << "\n" << std::flush;
            return 1;
        }
        recipe = *decoded;
    } else if (const char* ambient = environment::code(); ambient && *ambient) {
        auto decoded = decodeGiftCode(ambient);
        if (!decoded) {
            err << "POSELLA_CODE=" << ambient << " is not a valid gift code\n" << std::flush;
            return 1;
        }
        recipe = *decoded;
    } else {
        recipe = launchRecipe(settings(), plainCardPersistence());
    }

    std::error_code error;
    // When absolute fails it gives an empty path and the argument is used as given; a trailing
    // separator, as in "out/", leaves no filename, so "/cwd/out/" becomes "/cwd/out".
    fs::path folder = fs::absolute(*directory, error).lexically_normal();
    if (folder.empty()) folder = *directory;
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    // compose writes into a given folder without creating it, so it is made here.
    fs::create_directories(folder, error);
    if (error) {
        err << "gift failed: " << FolderError{folder, error}.description() << "\n" << std::flush;
        return 1;
    }

    const ComposeResult result = GiftComposer(render).compose(
        recipe, valueOf("--note", arguments).value_or(""),
        valueOf("--from", arguments).value_or(""), valueOf("--to", arguments).value_or(""), folder);
    const auto* draft = std::get_if<Draft>(&result);
    if (!draft) {
        err << "gift failed: " << errorDescription(result) << "\n" << std::flush;
        return 1;
    }
    out << "gift " << draft->code << "\n";
    // Fixed order: message, browser page, marker mail body, inline mail body, picture.
    for (const fs::path* path :
         {&draft->eml, &draft->html, &draft->mailHTML, &draft->mailStandaloneHTML, &draft->image}) {
        out << "  " << path->string() << "\n";
    }
    out << std::flush;
    return 0;
}

int runGiftEmail(const std::vector<std::string>& arguments, const PortraitRenderer& render) {
    return runGiftEmail(arguments, render, std::cout, std::cerr);
}

}  // namespace posella
