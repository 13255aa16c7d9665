#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "shell/commands.h"
#include "shell/records.h"
#include "support/test_support.h"

namespace shell {
namespace {

using testing_support::TempDir;

// What the injected script posts: {"cmd": name, "args": value}, with "args"
// left out when the page passes undefined (patch_info, detect_game).
TEST(BridgeMessage, AnswersThroughTheCommandTable) {
    TempDir dir;
    testing_support::lay_game(dir.path(), "original");
    const std::string path_json = json_string(dir.path());
    const std::string pristine =
        R"({"state":"Pristine","message":"Juego en inglés original. Listo para instalar el parche."})";
    struct Case {
        std::string message;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"patch_info"})", R"({"version":"1.9.5"})"},
        {R"({"cmd":"patch_info","args":null})", R"({"version":"1.9.5"})"},
        {R"({"args":{"gamePath":"ignored"},"cmd":"patch_info"})", R"({"version":"1.9.5"})"},
        {"{\"cmd\":\"get_status\",\"args\":{\"gamePath\":" + path_json + "}}", pristine},
        {"  {\"cmd\" : \"get_status\", \"args\" : {\"gamePath\" : " + path_json + "} }\n",
         pristine},
        {R"({"cmd":"get_status","args":{"gamePath":""}})",
         R"({"state":"GamePathNotFound","message":"No se encuentra esa carpeta."})"},
        {"{\"cmd\":\"restore\",\"args\":{\"gamePath\":" + path_json + "}}",
         R"({"ok":false,"message":"No hay copias de seguridad guardadas; nada que restaurar."})"},
    };
    for (const auto& c : cases) {
        const auto reply = answer_bridge_message(c.message);
        ASSERT_TRUE(reply) << c.message << " -> " << reply.error();
        EXPECT_EQ(*reply, c.reply) << c.message;
    }
}

TEST(BridgeMessage, GivesTheCommandTheArgumentsAsJson) {
    // Texts outside ASCII (and, on Windows, backslashes) reach the command
    // unchanged: the command sees the same folder the page sent.
    TempDir dir;
    const std::string game = dir / "carpeta ñandú & 日本";
    testing_support::lay_game(game, "original");
    const std::string message =
        "{\"cmd\":\"get_status\",\"args\":{\"gamePath\":" + json_string(game) + "}}";
    const auto reply = answer_bridge_message(message);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, *dispatch_command("get_status", "{\"gamePath\":" + json_string(game) + "}"));
    EXPECT_NE(reply->find("Pristine"), std::string::npos) << *reply;
}

TEST(BridgeMessage, RejectsWithTheCommandTablesText) {
    // A missing or malformed argument object is the command table's to
    // reject: the page shows its text.
    struct Case {
        std::string message;
        std::string rejection;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"get_status"})",
         "el comando «get_status» necesita el argumento «gamePath» como texto"},
        {R"({"cmd":"install","args":{"gamePath":7}})",
         "el comando «install» necesita el argumento «gamePath» como texto"},
        {R"({"cmd":"restore","args":"C:\\juego"})",
         "el comando «restore» necesita el argumento «gamePath» como texto"},
        {R"({"cmd":"uninstall","args":{}})", "el comando «uninstall» no existe"},
        {R"({"cmd":""})", "el comando «» no existe"},
    };
    for (const auto& c : cases) {
        const auto reply = answer_bridge_message(c.message);
        ASSERT_FALSE(reply) << c.message << " -> " << *reply;
        EXPECT_EQ(reply.error(), c.rejection) << c.message;
    }
}

TEST(BridgeMessage, RejectsAMessageThatIsNotACallWithoutRunningAnything) {
    TempDir dir;
    testing_support::lay_game(dir.path(), "original");
    const std::string args = "{\"gamePath\":" + json_string(dir.path()) + "}";
    const std::vector<std::string> messages = {
        "",
        "not json",
        "\"install\"",
        "[\"install\"," + args + "]",
        "null",
        "{\"args\":" + args + "}",
        "{\"cmd\":null,\"args\":" + args + "}",
        "{\"cmd\":[\"install\"],\"args\":" + args + "}",
        "{\"cmd\":\"install\",\"args\":" + args,  // cut short
    };
    for (const auto& m : messages) {
        const auto reply = answer_bridge_message(m);
        ASSERT_FALSE(reply) << m << " -> " << *reply;
        EXPECT_NE(reply.error().find("mensaje no válido"), std::string::npos) << reply.error();
    }
    EXPECT_FALSE(
        testing_support::file_exists(dir / "HOLLOWMERE_2_Data/StreamingAssets/a036.gamebak"));
}

// Messages past the bounds are refused before anything parses them, in the
// same words as the other malformed messages; just inside them they pass.
TEST(BridgeMessage, BoundsTheMessageBeforeParsingIt) {
    const auto nested = [](int depth, std::string inner = "1") {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    const auto call_with = [](const std::string& args) {
        return R"({"cmd":"patch_info","args":)" + args + "}";
    };
    // A call whose message is `total` bytes long, a string of blanks as args.
    const auto sized = [&](std::size_t total) {
        const std::size_t frame = call_with("\"\"").size();
        return call_with("\"" + std::string(total - frame, ' ') + "\"");
    };
    struct Case {
        const char* name;
        std::string message;
        std::string rejection;  // empty: answered
    };
    const std::vector<Case> cases = {
        {"100,000 levels of arrays, about 200 KB", nested(100000, ""),
         "mensaje no válido para el instalador: anida más de 32 niveles"},
        {"40,000 levels of objects inside args, about 240 KB", call_with([] {
             std::string s;
             for (int i = 0; i < 40000; ++i) s += "{\"a\":";
             return s + "1" + std::string(40000, '}');
         }()),
         "mensaje no válido para el instalador: anida más de 32 niveles"},
        {"33 levels in all", call_with(nested(32)),
         "mensaje no válido para el instalador: anida más de 32 niveles"},
        {"32 levels in all", call_with(nested(31)), ""},
        {"brackets inside strings do not count", call_with("\"" + std::string(5000, '[') + "\""),
         ""},
        {"escaped quotes do not end a string", call_with("\"\\\"" + std::string(100, '{') + "\""),
         ""},
        {"one byte too long", sized(kBridgeMessageMaxBytes + 1),
         "mensaje no válido para el instalador: ocupa " +
             std::to_string(kBridgeMessageMaxBytes + 1) + " bytes, más de los " +
             std::to_string(kBridgeMessageMaxBytes) + " admitidos"},
        {"exactly the bound", sized(kBridgeMessageMaxBytes), ""},
    };
    for (const auto& c : cases) {
        const auto reply = answer_bridge_message(c.message);
        if (c.rejection.empty()) {
            EXPECT_TRUE(reply) << c.name << ": " << reply.error();
        } else {
            ASSERT_FALSE(reply) << c.name;
            EXPECT_EQ(reply.error(), c.rejection) << c.name;
        }
    }
}

// The command gets the text of "args" as the message holds it, found by the
// same rules as the parser's (the last member of that name wins; a name may
// be written with escapes; brackets and quotes in strings are text).
TEST(BridgeMessage, HandsOnTheArgumentTextAsWritten) {
    TempDir dir;
    testing_support::lay_game(dir.path(), "original");
    const std::string path = json_string(dir.path());
    const std::string pristine = *dispatch_command("get_status", "{\"gamePath\":" + path + "}");
    const std::string not_found =
        R"({"state":"GamePathNotFound","message":"No se encuentra esa carpeta."})";
    struct Case {
        std::string message;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"{\"cmd\":\"get_status\",\"args\":{\"gamePath\":" + path + "}}", pristine},
        {"{\"args\" :\t{ \"gamePath\" : " + path + " } ,\"cmd\":\"get_status\"}", pristine},
        {"{\"cmd\":\"get_status\",\"args\":{\"gamePath\":\"nowhere\"},\"args\":{\"gamePath\":" +
             path + "}}",
         pristine},
        {"{\"cmd\":\"get_status\",\"\\u0061rgs\":{\"gamePath\":" + path + "}}", pristine},
        {"{\"cmd\":\"get_status\",\"x\":\"\\\",\\\"args\\\":{\",\"args\":{\"gamePath\":\"\"}}",
         not_found},
        {"{\"cmd\":\"get_status\",\"other\":{\"args\":{\"gamePath\":" + path +
             "}},\"args\":{\"gamePath\":\"\"}}",
         not_found},
    };
    for (const auto& c : cases) {
        const auto reply = answer_bridge_message(c.message);
        ASSERT_TRUE(reply) << c.message << " -> " << reply.error();
        EXPECT_EQ(*reply, c.reply) << c.message;
    }
}

// The window holds a close while a call that changes the game folder runs;
// it must see exactly the calls the command table would run as install or
// restore.
TEST(BridgeMessage, TellsTheCallsThatChangeTheGameFolder) {
    struct Case {
        std::string message;
        bool changes;
    };
    const Case cases[] = {
        {R"({"cmd":"install","args":{"gamePath":"C:\\juego"}})", true},
        {R"({"cmd":"restore","args":{"gamePath":"C:\\juego"}})", true},
        {R"({ "args" : {} , "cmd" : "install" })", true},
        {R"({"cmd":"\u0069nstall"})", true},
        {R"({"cmd":"get_status","args":{"gamePath":"C:\\juego"}})", false},
        {R"({"cmd":"detect_game"})", false},
        {R"({"cmd":"patch_info"})", false},
        {R"({"cmd":"Install"})", false},
        {R"({"cmd":"install "})", false},
        {R"({"cmd":["install"]})", false},
        {R"(["install"])", false},
        {R"({"cmd":"install")", false},
        {std::string(kBridgeMessageMaxBytes, ' ') + R"({"cmd":"install"})", false},
        {R"({"cmd":"install","args":)" + std::string(40, '[') + std::string(40, ']') + "}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bridge_message_changes_game(c.message), c.changes) << c.message.substr(0, 80);
}

// "copy_text" is the window's own: its text is taken out for the
// clipboard, every other call is left to the command table, and a bad one
// is rejected before anything is copied.
TEST(BridgeMessage, TakesTheClipboardCallsApart) {
    struct Case {
        std::string message;
        std::optional<std::string> text;  // nothing: not a clipboard call
        bool accepted = true;
    };
    const Case cases[] = {
        {R"({"cmd":"copy_text","args":{"text":"Informe\nC:\\juego «ñ»"}})",
         "Informe\nC:\\juego «ñ»"},
        {R"({"cmd":"copy_text","args":{"text":""}})", ""},
        {R"({"cmd":"copy_text","args":{"text":5}})", "", false},
        {R"({"cmd":"copy_text","args":{}})", "", false},
        {R"({"cmd":"copy_text"})", "", false},
        {R"({"cmd":"copy_text","args":{"text":"a\u0000b"}})", "", false},
        {R"({"cmd":"get_report","args":{"gamePath":""}})", std::nullopt},
        {R"({"cmd":"Copy_Text","args":{"text":"x"}})", std::nullopt},
        {R"(["copy_text"])", std::nullopt},
        {std::string(kBridgeMessageMaxBytes, ' ') + R"({"cmd":"copy_text","args":{"text":"x"}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto request = clipboard_request(c.message);
        ASSERT_EQ(request.has_value(), c.text.has_value()) << c.message.substr(0, 80);
        if (!request) continue;
        ASSERT_EQ(request->has_value(), c.accepted) << c.message;
        if (c.accepted)
            EXPECT_EQ(**request, *c.text);
        else
            EXPECT_NE(request->error(), "");
    }
    // The command table itself knows no such command.
    EXPECT_FALSE(answer_bridge_message(R"({"cmd":"copy_text","args":{"text":"x"}})"));
}

// A text holding U+0000 would be cut there on its way to the system: the
// command would run on another folder than the message names (restore on
// the cut path answered ok having done nothing). It is rejected, and nothing
// runs. A raw NUL byte in the message text never makes the command read
// anything but what the one parse of the message found.
TEST(BridgeMessage, RejectsATextHoldingUPlus0000AndReadsNothingPastANulByte) {
    TempDir dir;
    testing_support::lay_game(dir.path(), "original");
    const std::string path = json_string(dir.path());
    const std::string pristine = *dispatch_command("get_status", "{\"gamePath\":" + path + "}");
    const std::string nul_rejected =
        "mensaje no válido para el instalador: un texto contiene el carácter U+0000";
    const std::string cut = json_string(dir.path()).insert(1, "\\u0000");
    struct Case {
        std::string message;
        std::string reply;  // an answer, or the rejection when it starts with "mensaje"
    };
    const std::string nul(1, '\0');
    const std::vector<Case> cases = {
        {"{\"cmd\":\"restore\",\"args\":{\"gamePath\":\"\\u0000\"}}", nul_rejected},
        {"{\"cmd\":\"install\",\"args\":{\"gamePath\":" + cut + "}}", nul_rejected},
        {"{\"cmd\":\"get_status\",\"args\":{\"gamePath\":" + path.substr(0, path.size() - 1) +
             "\\u0000x\"}}",
         nul_rejected},
        {"{\"cmd\":\"get_status\",\"args\":{\"gamePath\":" + path + ",\"x\":[\"\\u0000\"]}}",
         nul_rejected},
        {"{\"cmd\":\"patch_info\\u0000\"}", nul_rejected},
        // Raw NUL bytes: the parser ends the text there, and what it found is
        // what runs, never a member written after the NUL.
        {"{\"cmd\":\"get_status\",\"args\":{\"gamePath\":" + path + "}}" + nul +
             ",\"args\":{\"gamePath\":\"\"}}",
         pristine},
        {"{\"cmd\":\"get_status\",\"args\":{\"gamePath\":" + path + "}" + nul +
             ",\"args\":{\"gamePath\":\"\"}}",
         "mensaje no válido para el instalador: se esperaba un objeto"},
        {"{\"cmd\":\"get_status\",\"x\":\"" + nul + "\",\"args\":{\"gamePath\":\"\"}," +
             "\"args\":{\"gamePath\":" + path + "}}",
         "mensaje no válido para el instalador: se esperaba un objeto"},
    };
    for (const auto& c : cases) {
        const auto reply = answer_bridge_message(c.message);
        if (c.reply.starts_with("mensaje")) {
            ASSERT_FALSE(reply) << c.message << " -> " << *reply;
            EXPECT_EQ(reply.error(), c.reply) << c.message;
        } else {
            ASSERT_TRUE(reply) << c.message << " -> " << reply.error();
            EXPECT_EQ(*reply, c.reply) << c.message;
        }
    }
}

}  // namespace
}  // namespace shell
