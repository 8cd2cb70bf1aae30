#include "settings/config_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/number_text.h"
#include "settings/app_config.h"
#include "support/scratch_dir.h"

namespace holvane {
namespace {

TEST(DeclareUtf8, NamesUtf8InTheDeclarationOnly) {
    struct Case {
        const char* xml;
        const char* expected;
    };
    const Case cases[] = {
        {R"(<?xml version="1.0" encoding="ISO-8859-1"?><a/>)",
         R"(<?xml version="1.0" encoding="UTF-8"?><a/>)"},
        {"<?xml version='1.0' encoding = 'latin1' standalone='yes'?>\n<a/>",
         "<?xml version='1.0' encoding = 'UTF-8' standalone='yes'?>\n<a/>"},
        {R"(<?xml version="1.0"?><a encoding="latin1"/>)",
         R"(<?xml version="1.0"?><a encoding="latin1"/>)"},
        {R"(<a encoding="latin1"/>)", R"(<a encoding="latin1"/>)"},
        {R"(<?xml-stylesheet encoding="latin1"?><a/>)",
         R"(<?xml-stylesheet encoding="latin1"?><a/>)"},
        {R"(<?xml version="1.0" encoding="latin1)", R"(<?xml version="1.0" encoding="latin1)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string xml = c.xml;
        DeclareUtf8(xml);
        EXPECT_EQ(xml, c.expected) << c.xml;
    }
}

// Latin-1 text as UTF-16LE with its byte order mark: every Latin-1 byte is its own code point.
std::string Utf16FromLatin1(const std::string& latin1) {
    std::string bytes = "\xFF\xFE";
    for (const char c : latin1) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The text of a saved settings file as UTF-8, read by the encoding its declaration names.
std::string AsUtf8(const std::string& file) {
    static const std::regex declared(R"re(^<\?xml[^>]*encoding\s*=\s*["']([^"']*)["'])re");
    std::smatch match;
    std::string encoding = "UTF-8";
    if (std::regex_search(file, match, declared))
        encoding = ToUpperAscii(match.str(1));
    if (encoding == "UTF-8")
        return file;
    EXPECT_TRUE(encoding == "ISO-8859-1" || encoding == "LATIN1") << encoding;
    std::string utf8;
    for (const char c : file) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

// A settings file in another encoding is read into UTF-8 and written so that the next reading
// finds the same text: saving twice changes nothing, even with a character the declared
// encoding has no room for.
TEST(ConfigEncoding, TextSurvivesSavingAgainAndAgain) {
    const std::string body =
        "\n<configuration>\n  <AppConfig initString=\"G0 (caf\xE9)\"/>\n"
        "  <Note>\xE9t\xE9 \xB0"
        "C</Note>\n</configuration>\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body},
#ifndef _WIN32
        // MSXML (as Wine has it) does not take the name "latin1": such a file is reported and
        // kept beside itself there, as any file it cannot read.
        {"latin1", "<?xml version='1.0' encoding='latin1'?>" + body},
#endif
        {"UTF-16", Utf16FromLatin1("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir scratch;
        const std::string path = scratch.write("Config.xml", c.bytes);
        std::vector<std::string> reports;
        const ReportSink sink = [&reports](std::string_view line) { reports.emplace_back(line); };

        AppConfig record;
        LoadConfig(record, sink, path);
        EXPECT_EQ(record.initString, "G0 (caf\xC3\xA9)");
        record.initString += " \xE2\x82\xAC";  // the euro sign: not in Latin-1
        std::vector<std::string> saved;
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(SaveConfig(record, sink, path));
            saved.push_back(test::ReadFileBytes(path));
            AppConfig again;
            LoadConfig(again, sink, path);
            EXPECT_EQ(again, record) << "round " << round;
        }
        EXPECT_THAT(reports, ::testing::IsEmpty());
        EXPECT_EQ(saved[0], saved[1]);
        const std::string text = AsUtf8(saved[1]);
        EXPECT_THAT(text, ::testing::HasSubstr("<Note>\xC3\xA9t\xC3\xA9 \xC2\xB0"
                                               "C</Note>"));
        EXPECT_THAT(text, ::testing::HasSubstr("initString=\"G0 (caf\xC3\xA9) \xE2\x82\xAC\""));
    }
}

// A declaration the reader did not act on (stray bytes before it), or one too garbled to mend,
// must not change what the saved file reads as: saving drops stray bytes before it, and it
// cannot be relied on to name the encoding in a way the writer can find.
TEST(ConfigEncoding, ABadlyPlacedOrGarbledDeclarationDoesNotChangeTheTextWhenSaved) {
    const std::string body =
        "?>\n<configuration><AppConfig clearance=\"5\" initString=\"G21 (\xE9t\xE9)\"/>"
        "</configuration>\n";
    const std::string files[] = {
        "\xE2<?xml version=\"1.0\" encoding=\"ISO-8859-1\"" + body,
        "<?xml version=\"1.0\" \x80\xFF\xD8"
        "encoding=\"ISO-8859-1\"" +
            body,
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file.substr(0, 50));
        test::ScratchDir scratch;
        const std::string path = scratch.write("Config.xml", file);
        const ReportSink ignore = [](std::string_view) {};
        AppConfig record;
        LoadConfig(record, ignore, path);
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(SaveConfig(record, ignore, path));
            AppConfig again;
            LoadConfig(again, ignore, path);
            EXPECT_EQ(again, record) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace holvane
