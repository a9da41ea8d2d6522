// The command line as a user meets it: the real executable, its exit status and its exact output.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>

#include "app/flags.h"
#include "run_posella.h"

namespace posella {
namespace {

// Most refusals end with "Try --help." and a blank line; an unknown flag ends with a single
// newline instead.
const std::string tryHelp = " Try --help.\n\n";

struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
};

TEST(CommandLine, RefusalsHaveTheirExactMessagesAndStatus) {
    // The flags --audit accepts, in alphabetical order, as its refusal message lists them.
    const std::string auditReads =
        "--audit reads --card0, --card1, --code, --count, --desktop, --flower, --occasion, "
        "--petal, --placards, --seed, --style, --tint, --vase.";
    // Unknown flags exit 2 and are case-sensitive; a missing or flag-like value, a count that is
    // zero, not a number or too big, and any value out of range also exit 2. A code that does not
    // decode and an empty output path exit 1. Two diagnostics are refused whichever order they
    // come in, and the message names the one that would have run, always first.
    const Case cases[] = {
        {{"--bogus"}, 2, "--bogus: not a flag this binary knows. Try --help.\n"},
        {{"--render", "x.png", "--Render"},
         2,
         "--Render: not a flag this binary knows. Try --help.\n"},
        {{"--seed"}, 2, "--seed: expected a value and got the end of the line." + tryHelp},
        {{"--render", "x.png", "--code"},
         2,
         "--code: expected a value and got the end of the line." + tryHelp},
        {{"--render", "--code", "0JR30-GPT8Y"},
         2,
         "--render --code: expected a value, got another flag." + tryHelp},
        {{"--reset-loop", "0"}, 2, "--reset-loop: expected a count of 1 or more.\n"},
        {{"--reset-loop", "abc"}, 2, "--reset-loop: expected a count of 1 or more.\n"},
        {{"--reset-loop", "99999999999999999999"},
         2,
         "--reset-loop: expected a count of 1 or more.\n"},
        {{"--render", "x.png", "--count", "27"}, 2, "--count 27: expected an integer in 9...26\n"},
        {{"--render", "x.png", "--count", "8"}, 2, "--count 8: expected an integer in 9...26\n"},
        {{"--render", "x.png", "--count", ""}, 2, "--count : expected an integer in 9...26\n"},
        {{"--render", "x.png", "--seed", "268435456"},
         2,
         "--seed 268435456: expected an integer in 0...268435455\n"},
        {{"--render", "x.png", "--seed", "-1"},
         2,
         "--seed -1: expected an integer in 0...268435455\n"},
        {{"--render", "x.png", "--style", "5"}, 2, "--style 5: expected an integer in 0...4\n"},
        {{"--render", "x.png", "--vase", "4"}, 2, "--vase 4: expected an integer in 0...3\n"},
        {{"--render", "x.png", "--tint", "1.5"}, 2, "--tint 1.5: expected an integer in 0...7\n"},
        {{"--render", "x.png", "--occasion", "12"},
         2,
         "--occasion 12: expected an integer in 0...11\n"},
        {{"--render", "x.png", "--placards", "both"},
         2,
         "--placards both: expected one of single, opposite\n"},
        {{"--render", "x.png", "--petal", "#12345"},
         2,
         "--petal #12345: expected six hex digits, as RRGGBB\n"},
        {{"--render", "x.png", "--petal", "GG0000"},
         2,
         "--petal GG0000: expected six hex digits, as RRGGBB\n"},
        {{"--render", "x.png", "--card0", std::string(55, 'x')},
         2,
         "--card0: 55 characters, and the card holds 54\n"},
        {{"--render", "x.png", "--card1", "a\nb\nc\nd\ne\nf\ng"},
         2,
         "--card1: 7 lines, and the card holds 6\n"},
        {{"--render", "x.png", "--code", "00000-00000"}, 1, "not a valid gift code: 00000-00000\n"},
        {{"--render", ""}, 1, "--render requires an output path\n"},
        {{"--card-store", "--seed", "3"},
         2,
         "--card-store --seed: --card-store does not read --seed, and a flag accepted and then "
         "ignored answers the question that was asked with somebody else's answer.\n"
         "--card-store reads --code, --occasion." +
             tryHelp},
        {{"--card-gate", "--code", "0JR30-GPT8Y"},
         2,
         "--card-gate --code: --card-gate does not read --code, and a flag accepted and then "
         "ignored answers the question that was asked with somebody else's answer.\n"
         "--card-gate reads no other flag." +
             tryHelp},
        {{"--audit", "--zoom", "2"},
         2,
         "--audit --zoom: --audit does not read --zoom, and a flag accepted and then ignored "
         "answers the question that was asked with somebody else's answer.\n" +
             auditReads + tryHelp},
        {{"--probe", "--card-fit"},
         2,
         "--probe --card-fit: two diagnostics in one run, and only --probe would have been "
         "carried out." +
             tryHelp},
        {{"--audit", "--card-gate"},
         2,
         "--card-gate --audit: two diagnostics in one run, and only --card-gate would have been "
         "carried out." +
             tryHelp},
    };
    // Each case runs its own process; the bracketed list makes empty arguments visible, as
    // "[--count] []". A refusal must print nothing on standard output.
    for (const auto& c : cases) {
        const PosellaRun run = runPosella(c.arguments);
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "] ";
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(run.out, "") << shown;
    }
}

TEST(CommandLine, HelpComesFirstWhateverElseIsThere) {
    // The help is printed with one trailing newline after the text helpText returns.
    const std::string help = helpText() + "\n";
    // Help wins over an unknown flag, a flag that lacks its value, and an out-of-range value,
    // whichever comes first.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"-h"},
                                               {"--bogus", "--help"},
                                               {"--note", "--help"},
                                               {"--seed", "--help"},
                                               {"--render", "x.png", "--count", "99", "-h"}}) {
        const PosellaRun run = runPosella(args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.out, help) << args[0];
        EXPECT_EQ(run.err, "") << args[0];
    }
}

TEST(CommandLine, HelpTextCarriesTheComputedPieces) {
    const std::string help = helpText();
    EXPECT_TRUE(help.starts_with(
        "Posella — a posella that does not wilt.\n\nWith no arguments, launches the app.\n\n"));
    for (const char* piece :
         {"Rendering (headless, no window server needed):\n", "\nGifting (headless):\n",
          "\nCamera and output:\n",
          "\nDiagnostics — these change one thing and nothing else, so a still can\nbe swept "
          "against the shipping configuration:\n",
          "\nEnvironment:\n", "--seed N                   0...268435455\n",
          "--style N                  0...4\n",
          "--count N                  9...26 flowers (focal blooms; the\n"
          "                           status line counts filler and greenery too)\n",
          "--vase N                   0|1|2|3\n", "0=Clear 1=Smoke 2=Rose 3=Amber", "7=Amethyst",
          "0=No card 1=Birthday", "11=Get Well", "at most 54", "This is where 54 characters",
          "rose, peony, ranunculus, tulip, gerbera, anemone", "glass.transmission",
          "--render PATH              write a PNG and exit\n"}) {
        EXPECT_NE(help.find(piece), std::string::npos) << piece;
    }
    // Every flag the binary knows is documented.
    for (auto flag : valueFlags()) EXPECT_NE(help.find(flag), std::string::npos) << flag;
    // --help is left out of this check.
    for (auto flag : switchFlags())
        if (flag != "--help") {
            EXPECT_NE(help.find(flag), std::string::npos) << flag;
        }
    // Continuation lines sit at column 27.
    size_t pos = 0;
    // A newline followed by a space starts a continuation line. Its first 28 characters must be
    // exactly 27 spaces and then a non-space, so every continuation starts its text at column 27,
    // as in the --count entry.
    while ((pos = help.find("\n ", pos)) != std::string::npos) {
        EXPECT_EQ(help.compare(pos + 1, 28, std::string(27, ' ') + help[pos + 28]), 0);
        EXPECT_NE(help[pos + 28], ' ');
        ++pos;
    }
}

TEST(CommandLine, AcceptedArgumentsRenderWithTheirValues) {
    // Small pictures keep this quick; the arrangement is still built whole.
    const std::vector<std::string> small{"--width",       "24", "--height", "24",
                                         "--supersample", "1",  "--aa",     "0"};
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;  // a piece of standard output
        QSize size;
    };
    // A leading plus sign is accepted; a lowercase code with a space in place of the hyphen is
    // read, and with --seed 5 the printed code becomes 50000-GPT8…; the stray "-x stray" pair is
    // ignored; a petal colour may carry '#' and mixed case.
    const Case cases[] = {
        {{"--count", "+12"}, "code=70000-0", QSize(24, 24)},
        {{"--audit", "--seed", "4"}, " AUDIT rim ", QSize(24, 24)},
        {{"--code", "0jr30 gpt8y", "--seed", "5", "-x", "stray"}, "code=50000-GPT8", QSize(24, 24)},
        {{"--petal", "#a0B0c0", "--placards", "single", "--occasion", "3"},
         "rendered ",
         QSize(24, 24)},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        // Each case writes into its own temporary directory, and the small size flags come last.
        std::vector<std::string> args{"--render", dir.filePath("p.png").toStdString()};
        args.insert(args.end(), c.arguments.begin(), c.arguments.end());
        args.insert(args.end(), small.begin(), small.end());
        const PosellaRun run = runPosella(args);
        EXPECT_EQ(run.status, 0) << c.arguments[0] << run.err;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
        EXPECT_EQ(QImage(dir.filePath("p.png")).size(), c.size) << c.arguments[0];
    }
    // Values that do not parse keep their defaults without a word: 1100 wide.
    QTemporaryDir dir;
    // "abc", " 2" with its leading space, and "nan" all fail to parse and quietly keep their
    // defaults, so the width stays at 1100 while the height of 4 is applied.
    const PosellaRun run =
        runPosella({"--render", dir.filePath("w.png").toStdString(), "--width", "abc", "--height",
                    "4", "--zoom", " 2", "--yaw", "nan", "--supersample", "1", "--aa", "0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(QImage(dir.filePath("w.png")).size(), QSize(1100, 4));
    // An invalid ambient code is fatal; --code wins over it.
    auto bad = runPosella({"--render", "x.png"}, {{"POSELLA_CODE", "nope"}});
    // An invalid POSELLA_CODE ends a render with status 1.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "POSELLA_CODE=nope is not a valid gift code\n");
    // With --code given, the invalid POSELLA_CODE is never read and the audit starts with the
    // given code.
    auto wins = runPosella({"--audit", "--code", "0JR30-GPT8Y"}, {{"POSELLA_CODE", "nope"}});
    EXPECT_EQ(wins.status, 0) << wins.err;
    EXPECT_TRUE(wins.out.starts_with("0JR30-GPT8Y ")) << wins.out;
}

TEST(CommandLine, WithoutArgumentsOrWithDesktopTheApplicationStarts) {
    // No arguments, --desktop alone, or an unknown single-dash flag all start the application
    // rather than a headless run.
    for (const auto& args : std::vector<QStringList>{{}, {"--desktop"}, {"-x"}}) {
        QTemporaryDir home;
        QProcess process;
        process.setProcessEnvironment(isolatedEnvironment(home));
        process.start(POSELLA_BINARY, args);
        ASSERT_TRUE(process.waitForStarted());
        // The application's event loop keeps running until it is told to quit.
        EXPECT_FALSE(process.waitForFinished(1500)) << process.readAllStandardError().toStdString();
        process.terminate();
        process.waitForFinished(5000);
    }
}

TEST(CommandLine, AReduceMotionPinThatIsNotABooleanEndsTheLaunch) {
    // The launch ends on this value alone, with no other flag given.
    const PosellaRun run = runPosella({}, {{"POSELLA_REDUCE_MOTION", "maybe"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("POSELLA_REDUCE_MOTION=maybe is not a boolean\n"), std::string::npos)
        << run.err;
}

TEST(CommandLine, HeadlessRunsLeaveTheSettingsAlone) {
    // The stored file is written by hand so that its exact bytes can be compared afterwards.
    QTemporaryDir home;
    const QString conf = home.filePath("config/Posella/Posella.conf");
    QDir().mkpath(QFileInfo(conf).path());
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nrecipe=0JR30-GPT8Y\n");
    }
    // An audit and a refused reset loop both run against this home; neither may rewrite the
    // settings file, not even to reformat it.
    runPosella({"--audit", "--card0", "Hi"}, {}, &home);
    runPosella({"--reset-loop", "2", "--bogus"}, {}, &home);
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "[General]\nrecipe=0JR30-GPT8Y\n");
}

// The scheduler's self-check runs on a clean home, passes, leaves no file behind in that home
// (no systemd units, no store) and never opens a draft.
TEST(CommandLine, ScheduleCheckPassesOnACleanHome) {
    QTemporaryDir home;
    const PosellaRun run = runPosella({"--schedule-check"}, {}, &home);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("schedule-check: all held"), std::string::npos) << run.out;
    // The due send must be handed off exactly once, not zero or two times.
    EXPECT_NE(run.out.find("ok    ledger: the due send is handed off exactly once"),
              std::string::npos);
    EXPECT_EQ(run.err.find("WRONG"), std::string::npos) << run.err;
    // These are the directories where systemd units and the store would appear in the isolated
    // home.
    EXPECT_FALSE(QDir(home.filePath("config/systemd")).exists());
    EXPECT_FALSE(QDir(home.filePath("data/Posella")).exists());
}

// The engine's self-checks drive the real engine and camera; a behaviour that breaks prints a
// FAIL line and ends the run with status 1. The occasion check's time budget is the machine's
// business, not this test's, so it is lifted here.
TEST(CommandLine, EngineSelfChecksHold) {
    struct Case {
        const char* flag;
        const char* finding;
    };
    // Each flag runs in its own process with the occasion budget lifted; each must print its named
    // finding.
    for (const Case& c :
         {Case{"--card-motion", "ok   leaving the card gives the turntable back"},
          Case{"--camera-hold", "ok   zooming in stops at 0.45"},
          Case{"--occasion-time", "ok   the cards stand after the last switch"},
          Case{"--tint-hold", "ok   the switched scene is the one a rebuild gives"}}) {
        // Labels any failure below with the flag of the case being run.
        SCOPED_TRACE(c.flag);
        const PosellaRun run = runPosella({c.flag}, {{"POSELLA_OCCASION_BUDGET_MS", "100000"}});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(c.finding), std::string::npos) << run.out;
        // A passing status is not enough: no line of the output may say FAIL.
        EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace posella
