// The gift e-mail writer as the posella executable runs it for "--gift-email", for tests that
// need a process of its own (a clean home, real standard output and error, exit statuses). The
// arguments pass the entry's own checks first. The portrait comes from the in-process renderer
// (GIFT_DRIVER_PORTRAIT=offline) or from a small painted PNG, the stand-in where no renderer is
// built.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/flags.h"
#include "app/offline_runner.h"
#include "gift/gift_email.h"
#include "painted_portrait.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    const posella::Arguments arguments(argv, argv + argc);
    if (auto refusal = posella::checkArguments(arguments)) {
        std::fputs(refusal->standardError.c_str(), stderr);
        return refusal->status;
    }
    posella::setHeadlessRun(posella::isHeadlessArguments(arguments));
    const char* portrait = std::getenv("GIFT_DRIVER_PORTRAIT");
    if (portrait && std::string(portrait) == "offline")
        return posella::runGiftEmail(arguments, posella::renderGiftPortrait);
    return posella::runGiftEmail(arguments, posella::testing::PaintedPortrait().entry());
}
