#include "shell/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/records.h"
#include "shell/report.h"
#include "support/test_support.h"

namespace shell {
namespace {

using testing_support::TempDir;

TEST(CommandTable, AnswersWithTheRecordJson) {
    TempDir dir;
    testing_support::lay_game(dir.path(), "original");
    const std::string path_json = json_string(dir.path());
    struct Case {
        const char* command;
        std::string args;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"patch_info", "", R"({"version":"1.9.5"})"},
        {"patch_info", R"({"gamePath":3})", R"({"version":"1.9.5"})"},
        {"get_status", R"({"gamePath":""})",
         R"({"state":"GamePathNotFound","message":"No se encuentra esa carpeta."})"},
        {"get_status", "{\"gamePath\":" + path_json + ",\"other\":1}",
         R"({"state":"Pristine","message":"Juego en inglés original. Listo para instalar el parche."})"},
        {"restore", "{\"gamePath\":" + path_json + "}",
         R"({"ok":false,"message":"No hay copias de seguridad guardadas; nada que restaurar."})"},
    };
    for (const auto& c : cases) {
        const auto reply = dispatch_command(c.command, c.args);
        ASSERT_TRUE(reply) << c.command << ": " << reply.error();
        EXPECT_EQ(*reply, c.reply) << c.command << " " << c.args;
    }
    // detect_game reads nothing from its argument object.
    EXPECT_TRUE(dispatch_command("detect_game", R"({"gamePath":"x","y":[1]})"));
}

TEST(CommandTable, RejectsBadArgumentsAndUnknownCommandsWithoutRunning) {
    TempDir dir;
    testing_support::lay_game(dir.path(), "original");
    const std::string path_json = json_string(dir.path());
    struct Case {
        const char* command;
        std::string args;
        const char* names;  // what the rejection text must name
    };
    const std::vector<Case> cases = {
        {"get_status", "{}", "gamePath"},
        {"get_status", R"({"gamePath":null})", "gamePath"},
        {"install", R"({"gamePath":5})", "gamePath"},
        {"restore", R"({"GamePath":"x"})", "gamePath"},
        {"install", "not json", "install"},
        {"install", "", "install"},
        {"INSTALL", "{\"gamePath\":" + path_json + "}", "INSTALL"},
        {"Get_Status", "{\"gamePath\":" + path_json + "}", "Get_Status"},
        {"uninstall", "{}", "uninstall"},
    };
    for (const auto& c : cases) {
        const auto reply = dispatch_command(c.command, c.args);
        ASSERT_FALSE(reply) << c.command << " " << c.args << " -> " << *reply;
        EXPECT_NE(reply.error().find(c.names), std::string::npos) << reply.error();
    }
    // Nothing ran: the folder has no backups and no side files.
    EXPECT_FALSE(
        testing_support::file_exists(dir / "HOLLOWMERE_2_Data/StreamingAssets/a036.gamebak"));
}

// get_report takes the folder as get_status does, and the window's last log
// lines, bounded; a well-formed call answers {"report": text} carrying them.
TEST(CommandTable, GetReportTakesTheFolderAndABoundedLog) {
    TempDir dir;
    testing_support::lay_game(dir.path(), "original");
    const std::string path_json = json_string(dir.path());
    const std::string line(kReportLogMaxLineBytes, 'l');
    const auto log_of = [&](std::size_t count, const std::string& each) {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + json_string(each);
        return out + "]";
    };
    struct Case {
        std::string args;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"{\"gamePath\":" + path_json + "}", true},
        {"{\"gamePath\":" + path_json + ",\"log\":[]}", true},
        {"{\"gamePath\":" + path_json + ",\"log\":" + log_of(kReportLogMaxLines, line) + "}", true},
        {"{\"gamePath\":" + path_json + ",\"log\":" + log_of(kReportLogMaxLines + 1, "x") + "}",
         false},
        {"{\"gamePath\":" + path_json + ",\"log\":" + log_of(1, line + "l") + "}", false},
        {"{\"gamePath\":" + path_json + ",\"log\":[1]}", false},
        {"{\"gamePath\":" + path_json + ",\"log\":\"una línea\"}", false},
        {"{\"gamePath\":" + path_json + ",\"log\":null}", false},
        {R"({"log":[]})", false},
        {R"({"gamePath":7})", false},
    };
    for (const auto& c : cases) {
        const auto reply = dispatch_command("get_report", c.args);
        ASSERT_EQ(reply.has_value(), c.accepted) << c.args.substr(0, 200);
        if (!c.accepted) {
            EXPECT_NE(reply.error().find("get_report"), std::string::npos) << reply.error();
            continue;
        }
        const auto record = nlohmann::json::parse(*reply);
        ASSERT_TRUE(record.is_object() && record.size() == 1 && record["report"].is_string());
        EXPECT_NE(record["report"].get<std::string>().find("- Estado: Pristine\n"),
                  std::string::npos);
    }
    const auto with_log = dispatch_command(
        "get_report", "{\"gamePath\":" + path_json + R"(,"log":["[9:05:07] Hola «x»"]})");
    ASSERT_TRUE(with_log);
    EXPECT_NE(nlohmann::json::parse(*with_log)["report"].get<std::string>().find(
                  "```\n[9:05:07] Hola «x»\n```\n"),
              std::string::npos);
}

}  // namespace
}  // namespace shell
