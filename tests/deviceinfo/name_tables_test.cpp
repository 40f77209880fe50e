// The compiled-in name tables read through the key-path JSON reader: sizes, lookups as the refresh
// makes them, and the reader's quiet failures.
#include "platform/json/json_reader.h"
#include "platform/text/text.h"
#include "resources/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::json::JsonKeyValueReader;

std::string modelName(const std::string &productType)
{
    JsonKeyValueReader reader;
    reader.load(resources::modelNameTable());
    return reader.text("//" + productType);
}

std::string colourName(const std::string &productType, const std::string &colour, const std::string &enclosure)
{
    JsonKeyValueReader reader;
    reader.load(resources::colorNameTable());
    return reader.text("//color." + productType + "." + colour + "-" + enclosure);
}

// Members of the top object (or of "color"), counted by the byte pattern `"...": ` at the given depth.
size_t countMembers(std::string_view json, int depth)
{
    size_t count = 0;
    int level = 0;
    bool inString = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            // A member name is a string at `depth` followed by ':'.
            const size_t end = json.find('"', i + 1);
            if (level == depth && json.find_first_not_of(' ', end + 1) != std::string_view::npos &&
                json[json.find_first_not_of(' ', end + 1)] == ':')
                ++count;
        } else if (c == '{') {
            ++level;
        } else if (c == '}') {
            --level;
        }
    }
    return count;
}

TEST(NameTables, SizesAndLookups)
{
    EXPECT_EQ(countMembers(resources::modelNameTable(), 1), 133u + 45u);
    EXPECT_EQ(countMembers(resources::colorNameTable(), 2), 122u);

    const struct {
        const char *productType;
        const char *name;
    } models[] = {
        {"iPhone10,3", "iPhone X"}, {"iPhone12,1", "iPhone 11"}, {"iPad11,3", "iPad Air 3"},
        {"iPad13,4", "iPad Pro 11-inch 3nd gen"}, {"x86_64", "Simulator"}, {"iPod9,1", "iPod Touch 7G"},
        {"iPhone1,2", "iPhone 3G"}, {"iPhone15,3", "iPhone 14 Pro Max"},
        // Rows added for the models up to 2026 (sources in docs/device-tables.md).
        {"iPhone1,1", "iPhone"}, {"iPhone17,4", "iPhone 16 Plus"}, {"iPhone17,5", "iPhone 16e"},
        {"iPhone18,4", "iPhone Air"}, {"iPhone18,5", "iPhone 17e"}, {"iPhone16,2", "iPhone 15 Pro Max"},
        {"iPad13,19", "iPad 10"}, {"iPad14,6", "iPad Pro 12.9-inch 6th gen"}, {"iPad15,8", "iPad 11"},
        {"iPad16,2", "iPad Mini 7"}, {"iPad16,11", "iPad Air 13-inch M4"}, {"iPad17,4", "iPad Pro 13-inch M5"},
        {"iPad18,1", ""}, {"iPhone19,1", ""}, {"iPhone99,9", ""}, {"iphone10,3", ""}, {"iPhone10, 3", ""}, {"", ""},
    };
    for (const auto &m : models)
        EXPECT_EQ(modelName(m.productType), m.name) << m.productType;

    const struct {
        const char *productType, *colour, *enclosure, *name;
    } colours[] = {
        {"iPhone10,3", "1", "2", "银色"},
        {"iPhone12,1", "1", "2", "白色"},
        {"iPhone12,1", "1", "99", ""},
        {"iPhone12,1", "1", "17", "紫色"},
        {"iPhone5,3", "0", "#46abe0", "蓝色"},
        {"iPhone5,3", "0", "#46ABE0", ""}, // compared exactly
        {"iPad8,12", "1", "2", "银色"},     // the end of a range
        {"iPad13,11", "1", "1", "深空灰"},
        {"iPad2,6", "0", "white", "银白色"},
        {"iPad11,3", "3", "2", "金色"},
        {"iPhone15,2", "1", "17", "小黑紫"},
        // What hex-era devices and the first iPads really send.
        {"iPhone7,2", "#3b3b3c", "#b4b5b9", "深空灰"},
        {"iPhone7,2", "#e1e4e3", "#e1ccb5", "金色"},
        {"iPhone6,1", "#3b3b3c", "#99989b", "深空灰"},
        {"iPhone5,4", "#3b3b3c", "#46abe0", "蓝色"},
        {"iPhone8,4", "#e1e4e3", "#e5bdb5", "玫瑰金"},
        {"iPad4,1", "#3b3b3c", "#99989b", "深空灰"},
        {"iPad2,5", "white", "white", "银白色"},
        {"iPad1,1", "black", "black", "黑色"},
        {"iPhone7,2", "#3b3b3c", "", ""}, // no enclosure answered: no row
        {"iPhone14,3", "1", "1", ""}, // listed models without colour names
        {"iPad1,2", "0", "black", ""},
        {"iPod9,1", "1", "1", ""},
        {"", "", "", ""},
        {"iPhone10,3", "", "", ""},
    };
    for (const auto &c : colours)
        EXPECT_EQ(colourName(c.productType, c.colour, c.enclosure), c.name)
            << c.productType << " " << c.colour << "-" << c.enclosure;
}

// The tables as written: objects of strings only, no member name twice in one object (a JSON reader
// would silently keep one of them), product types of the form <Kind><major>,<minor>, colour pairs of
// the form <DeviceColor>-<DeviceEnclosureColor>, and a name for every row.
struct Member {
    std::string path; // parent members joined by '.'
    std::string name;
    std::string value; // empty for an object
};

class TableScanner {
public:
    explicit TableScanner(std::string_view text) : text_(text) {}
    bool scan(std::vector<Member> &out)
    {
        skipBlanks();
        return object("", out) && (skipBlanks(), at_ == text_.size());
    }

private:
    void skipBlanks()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    bool string(std::string &s)
    {
        if (at_ >= text_.size() || text_[at_] != '"')
            return false;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            if (text_[at_] == '\\')
                return false; // the tables need no escapes
            s += text_[at_++];
        }
        return at_++ < text_.size();
    }
    bool object(const std::string &path, std::vector<Member> &out)
    {
        if (at_ >= text_.size() || text_[at_++] != '{')
            return false;
        skipBlanks();
        if (at_ < text_.size() && text_[at_] == '}')
            return ++at_, true;
        for (;;) {
            Member m{path, "", ""};
            skipBlanks();
            if (!string(m.name))
                return false;
            skipBlanks();
            if (at_ >= text_.size() || text_[at_++] != ':')
                return false;
            skipBlanks();
            if (at_ < text_.size() && text_[at_] == '{') {
                out.push_back(m);
                if (!object(path.empty() ? m.name : path + "." + m.name, out))
                    return false;
            } else {
                if (!string(m.value))
                    return false;
                out.push_back(m);
            }
            skipBlanks();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            return at_ < text_.size() && text_[at_++] == '}';
        }
    }
    std::string_view text_;
    size_t at_ = 0;
};

bool isProductType(const std::string &s)
{
    size_t i = 0;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])))
        ++i;
    const std::string kind = s.substr(0, i);
    if (kind != "iPhone" && kind != "iPad" && kind != "iPod")
        return s == "i386" || s == "x86_64";
    const size_t comma = s.find(',', i);
    auto digits = [](const std::string &d) {
        return !d.empty() && d[0] != '0' &&
               std::all_of(d.begin(), d.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    return comma != std::string::npos && digits(s.substr(i, comma - i)) && digits(s.substr(comma + 1));
}

TEST(NameTables, EveryRowIsWellFormedAndUnique)
{
    std::vector<Member> models;
    ASSERT_TRUE(TableScanner(resources::modelNameTable()).scan(models)) << "model table: objects of strings";
    std::set<std::string> seen;
    for (const Member &m : models) {
        EXPECT_EQ(m.path, "") << m.name;
        EXPECT_TRUE(isProductType(m.name)) << m.name;
        EXPECT_TRUE(seen.insert(m.name).second) << "twice: " << m.name;
        EXPECT_FALSE(m.value.empty()) << m.name;
        EXPECT_EQ(m.value.find_first_of("\r\n\t"), std::string::npos) << m.name;
        EXPECT_NE(m.value.front(), ' ');
        EXPECT_NE(m.value.back(), ' ');
    }
    EXPECT_EQ(seen.size(), 178u);

    std::vector<Member> colours;
    ASSERT_TRUE(TableScanner(resources::colorNameTable()).scan(colours)) << "colour table: objects of strings";
    std::set<std::string> pairs;
    std::set<std::string> products;
    size_t rows = 0;
    for (const Member &m : colours) {
        if (m.path.empty()) {
            EXPECT_EQ(m.name, "color");
            continue;
        }
        if (m.path == "color") {
            EXPECT_TRUE(isProductType(m.name)) << m.name;
            EXPECT_TRUE(products.insert(m.name).second) << "twice: " << m.name;
            EXPECT_TRUE(m.value.empty()) << m.name << " maps pairs to names";
            continue;
        }
        ++rows;
        const std::string product = m.path.substr(m.path.find('.') + 1);
        EXPECT_TRUE(products.count(product)) << m.path;
        const size_t dash = m.name.find('-');
        EXPECT_TRUE(dash != std::string::npos && dash > 0 && dash + 1 < m.name.size() &&
                    m.name.find('-', dash + 1) == std::string::npos)
            << "not <front>-<enclosure>: " << m.path << " " << m.name;
        EXPECT_TRUE(pairs.insert(m.path + "." + m.name).second) << "twice: " << m.path << " " << m.name;
        EXPECT_FALSE(m.value.empty()) << m.path << " " << m.name;
        // A colour name of the program is Chinese: Han characters only.
        const std::u16string name = platform::text::gbkToUtf16(m.value);
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; }))
            << m.path << " " << m.name;
    }
    EXPECT_EQ(products.size(), 122u);
    EXPECT_EQ(rows, 401u + 108u);
}

TEST(JsonKeyValueReader, PathsAndQuietFailures)
{
    JsonKeyValueReader reader;
    EXPECT_EQ(reader.text("//a"), "") << "nothing loaded";
    ASSERT_TRUE(reader.load(R"({"a": {"b": "文本", "n": 5, "": "empty name"}, "": "top"})"));
    const struct {
        const char *path, *text;
    } cases[] = {
        {"//a.b", "文本"}, {"//a.n", ""}, {"//a", ""}, {"//a.b.c", ""}, {"//a.x", ""}, {"//", "top"},
        {"//a.", "empty name"}, {"a.b", ""}, {"/a.b", ""}, {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reader.text(c.path), c.text) << c.path;
    EXPECT_FALSE(reader.load("{not json"));
    EXPECT_EQ(reader.text("//a.b"), "") << "a failed load leaves nothing";
    ASSERT_TRUE(reader.load(R"({"a": {"b": "x"}})"));
    reader.clear();
    EXPECT_EQ(reader.text("//a.b"), "");
}

} // namespace
