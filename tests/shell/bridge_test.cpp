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

}  // namespace
}  // namespace shell
