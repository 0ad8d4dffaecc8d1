// White-box tests of the image pack format: the CRC-64 that names a pack, the writer's exact bytes,
// a round trip through a real file, and the reader's refusal of hostile packs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "imgTrx/pizFormat.h"
#include "imgTrx/pizReader.h"
#include "testSupport.h"

namespace corvane {
namespace {

using corvane_test::readFile;
using corvane_test::TempDir;
using corvane_test::writeFile;

// CRC-64/REDIS one bit at a time, straight from its definition, to check the table-driven one.
uint64_t crc64Bitwise(const std::string& text) {
    // Zero start and no final XOR, so the CRC of empty input is 0. Each byte is XORed into the low
    // end and shifted out one bit at a time, in the reflected form.
    uint64_t crc = 0;
    for (unsigned char byte : text) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x95AC9329AC4BC9B5ULL : crc >> 1;
        }
    }
    return crc;
}

// compressBound sizes the buffer for the worst case, and compress lowers length to the bytes
// produced. EXPECT is used because gtest's ASSERT cannot return from a function that returns a
// value.
std::string zlibCompress(const std::string& bytes) {
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(length, '\0');
    EXPECT_EQ(
        compress(reinterpret_cast<Bytef*>(out.data()), &length,
                 reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size())),
        Z_OK);
    out.resize(length);
    return out;
}

// The caller must know the exact inflated size. A stream that inflates to fewer bytes fails the
// produced check.
std::string zlibInflate(const std::string& bytes, std::size_t length) {
    std::string out(length, '\0');
    uLongf produced = static_cast<uLongf>(length);
    EXPECT_EQ(
        uncompress(reinterpret_cast<Bytef*>(out.data()), &produced,
                   reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size())),
        Z_OK);
    EXPECT_EQ(produced, length);
    return out;
}

// Little-endian, lowest byte first: 20 becomes 0x14, 0, 0, 0.
std::string u32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
    return out;
}

// Reads bytes at+3 down to at, undoing u32: u32(268) read back at offset 0 gives 268.
uint32_t readU32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string asString(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The bytes a writer's caller puts in the file: header, compressed table, data area.
std::string packFileBytes(const PizWriter& writer) {
    // The file's order is header, compressed table, data area, which is what the header's offsets
    // 20 and 20 + infoSize describe.
    unsigned char header[kPizHeaderSize];
    encodePizHeader(writer.header(), header);
    return asString(header, sizeof header) +
           asString(writer.compressedTable().data(), writer.compressedTable().size()) +
           asString(writer.dataArea(), writer.dataSize());
}

std::string randomBytes(std::size_t size, uint32_t seed) {
    // Fixed seeds give the same bytes on every run, so a failure can be repeated. Uniform random
    // bytes also do not shrink under deflate.
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(generator());
    }
    return out;
}

TEST(PizName, Crc64RedisHasItsCheckValue) {
    EXPECT_EQ(crc64Redis("123456789", 9), 0xE9C6D914C4B8D9CAULL);
    EXPECT_EQ(crc64Redis("", 0), 0u);
    const std::string text = randomBytes(1000, 7);
    // 1000 random bytes give the table-driven code every byte value many times over, checked
    // against the bitwise definition.
    EXPECT_EQ(crc64Redis(text.data(), text.size()), crc64Bitwise(text));
}

TEST(PizName, IsTheCrcOfTheTimesDigitsFollowedByTheKey) {
    struct Case {
        int64_t t;
        const char* key;
        const char* text;  // what the CRC is taken of
    } cases[] = {
        {1700000000, "AK-1", "1700000000AK-1"},
        {0, "key", "0key"},
        {-5, "key", "-5key"},
        {std::numeric_limits<int64_t>::min(), "k", "-9223372036854775808k"},
        {7, "", "7"},
    };
    for (const Case& c : cases) {
        const std::string expected = std::to_string(crc64Bitwise(c.text)) + ".piz";
        // The name is the CRC in decimal plus ".piz". For t = 0 and key "key", the CRC is taken of
        // "0key".
        EXPECT_EQ(pizFileName(c.t, c.key), expected) << c.text;
        EXPECT_EQ(pizFilePath("C:/data/", c.key, c.t),
                  "C:/data/" + std::string(c.key) + "/" + expected)
            << c.text;
    }
    // No separator between the two: these texts are the same.
    EXPECT_EQ(pizFileName(12, "3k"), pizFileName(123, "k"));
    // The minus sign is part of the text, so 5 and -5 give different names.
    EXPECT_NE(pizFileName(5, "k"), pizFileName(-5, "k"));
}

TEST(PizWriter, OneEmptyFileGivesTheEightByteStreamAndOneEntry) {
    PizWriter writer(1);
    ASSERT_EQ(writer.addFile("a.bmp", nullptr, 0), Z_OK);
    ASSERT_EQ(writer.compressTable(), Z_OK);
    EXPECT_EQ(asString(writer.dataArea(), writer.dataSize()),
              std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
    const PizHeader header = writer.header();
    EXPECT_EQ(header.fileCount, 1u);
    // 20 is the header: five 32-bit fields.
    EXPECT_EQ(header.infoOffset, 20u);
    EXPECT_EQ(header.infoSize, writer.compressedTable().size());
    EXPECT_EQ(header.dataOffset, 20u + header.infoSize);
    EXPECT_EQ(header.dataSize, 8u);
    // 268 per entry: a 256-byte name field, then offset, compressed size and original size, 4
    // bytes each.
    EXPECT_EQ(writer.tableLength(), 268u);

    // 5 name characters + 251 NULs fill the 256-byte field. The entry's offset is 0, its
    // compressed size is the 8-byte stream, and its original size is 0.
    std::string expectedTable = "a.bmp" + std::string(251, '\0') + u32(0) + u32(8) + u32(0);
    const auto& table = writer.compressedTable();
    EXPECT_EQ(zlibInflate(asString(table.data(), table.size()), 268), expectedTable);
}

TEST(PizWriter, ThreeFilesLieBackToBackAndTheFileHasTheHeadersLength) {
    const std::string contents[] = {randomBytes(5000, 1), std::string(70000, 'e'),
                                    "some text, some text, some text"};
    PizWriter writer(3);
    const char* names[] = {"img001.bmp", "left/img002.bmp", "right/deeper/img003.bmp"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(writer.addFile(names[i], bytesOf(contents[i]), contents[i].size()), Z_OK);
    }
    ASSERT_EQ(writer.compressTable(), Z_OK);
    const std::string c1 = zlibCompress(contents[0]);
    const std::string c2 = zlibCompress(contents[1]);
    const std::string c3 = zlibCompress(contents[2]);
    // The one-call compression at its default level, byte for byte.
    EXPECT_EQ(asString(writer.dataArea(), writer.dataSize()), c1 + c2 + c3);
    const auto& compressedTable = writer.compressedTable();
    const std::string table =
        zlibInflate(asString(compressedTable.data(), compressedTable.size()), 3 * 268);
    // Streams lie back to back, so each offset is the sum of the sizes before it: 0, c1, c1 + c2.
    const uint32_t expectedOffsets[] = {0, static_cast<uint32_t>(c1.size()),
                                        static_cast<uint32_t>(c1.size() + c2.size())};
    const std::size_t compressedSizes[] = {c1.size(), c2.size(), c3.size()};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t at = i * 268;
        EXPECT_STREQ(table.c_str() + at, names[i]);
        const std::size_t nameLength = std::strlen(names[i]);
        EXPECT_EQ(table.substr(at + nameLength, 256 - nameLength),
                  std::string(256 - nameLength, '\0'));
        EXPECT_EQ(readU32(table, at + 256), expectedOffsets[i]);
        EXPECT_EQ(readU32(table, at + 260), compressedSizes[i]);
        EXPECT_EQ(readU32(table, at + 264), contents[i].size());
    }
    EXPECT_GT(c1.size(), contents[0].size());  // random bytes do not shrink, and are packed

    TempDir dir;
    const std::string path = dir.file("pack.piz");
    writeFile(path, packFileBytes(writer));
    const std::string file = readFile(path);
    const PizHeader header = writer.header();
    EXPECT_EQ(file.size(), 20u + header.infoSize + header.dataSize);
    EXPECT_EQ(header.dataSize, c1.size() + c2.size() + c3.size());
    // The header fields in order: fileCount 3, infoOffset 20, infoSize, dataOffset and dataSize.
    EXPECT_EQ(file.substr(0, 20), u32(3) + u32(20) + u32(header.infoSize) +
                                      u32(20 + header.infoSize) + u32(header.dataSize));
}

TEST(PizWriter, RefusesNamesThatCouldLeaveTheFolderAndAppendsNothing) {
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {std::string(300, 'n'), false},
        {"a..b.bmp", true},
        {"sub/..hidden", true},
        {"", false},
        {"/etc/passwd", false},
        {"../x.bmp", false},
        {"a/../../x.bmp", false},
        {"a/./b.bmp", false},
        {"a//b.bmp", false},
        {"a/", false},
        {"a\\b.bmp", false},
        {"C:x.bmp", false},
        {std::string("a\0b", 3), false},
    };
    const std::string content = "eye";
    // Each case starts from a writer holding one good file. A refused name must leave the count
    // and the data area as they were, and pizNameAcceptable must agree with addFile.
    for (const Case& c : cases) {
        PizWriter writer(1);
        ASSERT_EQ(writer.addFile("first.bmp", bytesOf(content), content.size()), Z_OK);
        const std::size_t dataBefore = writer.dataSize();
        EXPECT_EQ(writer.addFile(c.name, bytesOf(content), content.size()),
                  c.accepted ? Z_OK : Z_DATA_ERROR)
            << c.name;
        EXPECT_EQ(writer.fileCount(), c.accepted ? 2u : 1u) << c.name;
        EXPECT_EQ(writer.dataSize() > dataBefore, c.accepted) << c.name;
        EXPECT_EQ(pizNameAcceptable(c.name), c.accepted) << c.name;
    }
}

TEST(PizRoundTrip, WhatTheWriterPacksTheReaderGivesBackByteForByte) {
    // Enough bytes to cross several of the data area's commit steps.
    std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bmp", ""},
        {"noise.bin", randomBytes(900000, 3)},
        {"left/flat.bmp", std::string(1500000, '\x80')},
        {"right/img 1.bmp", randomBytes(700000, 4)},
        {"right/long/" + std::string(200, 'x'), "short"},
    };
    PizWriter writer(files.size());
    for (const auto& file : files) {
        ASSERT_EQ(writer.addFile(file.first, bytesOf(file.second), file.second.size()), Z_OK);
    }
    ASSERT_EQ(writer.compressTable(), Z_OK);
    // Committed size may exceed the bytes in use but never fall short of them.
    EXPECT_GE(writer.dataCommitted(), writer.dataSize());
    TempDir dir;
    const std::string path = dir.file("pack.piz");
    writeFile(path, packFileBytes(writer));

    PizReader reader;
    std::string why;
    ASSERT_TRUE(reader.open(path, &why)) << why;
    ASSERT_EQ(reader.entries().size(), files.size());
    EXPECT_EQ(reader.header().dataSize, writer.dataSize());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(reader.entries()[i].name, files[i].first);
        std::vector<unsigned char> out;
        ASSERT_TRUE(reader.extract(i, out, &why)) << why;
        EXPECT_EQ(asString(out.data(), out.size()), files[i].second) << files[i].first;
    }
    std::vector<unsigned char> out;
    // Index files.size() is one past the last entry.
    EXPECT_FALSE(reader.extract(files.size(), out, &why));
}

// A pack assembled field by field, so a test can make any one of them lie.
struct RawEntry {
    std::string name;
    uint32_t offset;
    uint32_t compressedSize;
    uint32_t originalSize;
    // Names are stored in a 256-byte field. 255 characters leave room for the NUL, and a field
    // full of non-NUL characters is the unterminated case.
    bool terminated = true;  // false: the name field holds 256 characters and no NUL
};

struct RawPack {
    std::vector<RawEntry> entries;
    std::string data;
    // Each field left unset is derived in bytes() from the table and data, so a case overrides
    // only the one it falsifies.
    std::optional<uint32_t> fileCount, infoOffset, infoSize, dataOffset, dataSize;
    std::optional<std::string> compressedTable;  // replaces the table made from entries
    std::string trailing;                        // bytes after the data area
    // npos keeps the whole file, since substr(0, npos) returns all of it.
    std::size_t keep = std::string::npos;        // cut the file to this length

    std::string tableBytes() const {
        std::string table;
        for (const RawEntry& entry : entries) {
            // An unterminated entry ignores its name and fills all 256 bytes with 'x'; the others
            // are padded with NULs to 256.
            std::string name = entry.terminated ? entry.name : std::string(256, 'x');
            name.resize(256, '\0');
            table += name + u32(entry.offset) + u32(entry.compressedSize) + u32(entry.originalSize);
        }
        return table;
    }

    std::string bytes() const {
        // A replacement table is used exactly as given. Its size still feeds the default infoSize
        // and dataOffset, so only the table itself is wrong.
        const std::string table = compressedTable ? *compressedTable : zlibCompress(tableBytes());
        const auto tableSize = static_cast<uint32_t>(table.size());
        std::string out = u32(fileCount.value_or(static_cast<uint32_t>(entries.size()))) +
                          u32(infoOffset.value_or(20)) + u32(infoSize.value_or(tableSize)) +
                          u32(dataOffset.value_or(20 + tableSize)) +
                          u32(dataSize.value_or(static_cast<uint32_t>(data.size()))) + table +
                          data + trailing;
        return out.substr(0, keep);
    }
};

// 3000 repeated bytes compress to far fewer, so this entry's stream is much shorter than its
// original size.
const std::string kFirst = std::string(3000, 'a') + "first";
const std::string kSecond = "second file, second file, second file";

// Two well-formed entries: a.bmp and sub/b.bmp.
RawPack validPack() {
    // s2 starts where s1 ends, so the second entry's offset is s1.size() and the data area is
    // exactly the two streams.
    const std::string s1 = zlibCompress(kFirst);
    const std::string s2 = zlibCompress(kSecond);
    RawPack pack;
    pack.entries = {
        {"a.bmp", 0, static_cast<uint32_t>(s1.size()), static_cast<uint32_t>(kFirst.size())},
        {"sub/b.bmp", static_cast<uint32_t>(s1.size()), static_cast<uint32_t>(s2.size()),
         static_cast<uint32_t>(kSecond.size())},
    };
    pack.data = s1 + s2;
    return pack;
}

TEST(PizReader, ReadsTheHandBuiltPack) {
    TempDir dir;
    writeFile(dir.file("ok.piz"), validPack().bytes());
    PizReader reader;
    std::string why;
    ASSERT_TRUE(reader.open(dir.file("ok.piz"), &why)) << why;
    std::vector<unsigned char> out;
    ASSERT_TRUE(reader.extract(1, out, &why)) << why;
    EXPECT_EQ(asString(out.data(), out.size()), kSecond);
    EXPECT_EQ(reader.entries()[1].name, "sub/b.bmp");
}

TEST(PizReader, RefusesHostilePacksWithAReason) {
    struct Case {
        const char* what;
        std::function<void(RawPack&)> change;
        const char* reason;      // a piece of the reason given
        bool atExtract = false;  // the header and table are sound; the stream is not
    };
    const Case cases[] = {
        {"truncated header", [](RawPack& p) { p.keep = 10; }, "truncated header"},
        {"empty file", [](RawPack& p) { p.keep = 0; }, "truncated header"},
        {"infoOffset not 20", [](RawPack& p) { p.infoOffset = 21; }, "infoOffset is 21"},
        {"dataOffset mismatch", [](RawPack& p) { p.dataOffset = 20; }, "dataOffset"},
        {"infoSize past the end",
         [](RawPack& p) {
             // dataOffset moves with infoSize, so the offsets agree and only the declared size
             // past the file's end is wrong.
             p.infoSize = 0xFFFFFF00;
             p.dataOffset = 20 + 0xFFFFFF00u;
         },
         "declares"},
        {"dataSize past the end", [](RawPack& p) { p.dataSize = 0xFFFFFFFF; }, "declares"},
        {"file cut short", [](RawPack& p) { p.keep = p.bytes().size() - 1; }, "declares"},
        {"bytes after the data area", [](RawPack& p) { p.trailing = "junk"; }, "follow the data"},
        {"huge fileCount", [](RawPack& p) { p.fileCount = 0xFFFFFFFF; }, "exceeds the limit"},
        {"fileCount beyond what the table can inflate to", [](RawPack& p) { p.fileCount = 500000; },
         "can inflate to"},
        {"fileCount beyond the data area's streams", [](RawPack& p) { p.fileCount = 20; },
         "data bytes per entry"},
        {"table inflates to fewer bytes than fileCount needs", [](RawPack& p) { p.fileCount = 3; },
         "fewer than the declared 804"},
        {"table inflates to more bytes than fileCount needs", [](RawPack& p) { p.fileCount = 1; },
         "more than the declared 268"},
        {"table is not zlib", [](RawPack& p) { p.compressedTable = std::string(40, 'z'); },
         "not valid zlib"},
        {"table cut short",
         [](RawPack& p) { p.compressedTable = zlibCompress(p.tableBytes()).substr(0, 20); },
         "cut short"},
        {"table followed by bytes",
         [](RawPack& p) { p.compressedTable = zlibCompress(p.tableBytes()) + "xx"; },
         "2 bytes follow the end"},
        {"stream runs past the data area", [](RawPack& p) { p.entries[1].compressedSize += 1; },
         "run past"},
        {"overlapping streams", [](RawPack& p) { p.entries[1].offset = 0; }, "must start at"},
        {"gap between streams",
         [](RawPack& p) {
             // A NUL is inserted between the two streams and the offset moves past it, so each
             // stream is still intact and only its start position is wrong.
             p.entries[1].offset += 1;
             p.data.insert(p.entries[0].compressedSize, 1, '\0');
         },
         "must start at"},
        {"data area longer than its streams", [](RawPack& p) { p.data += "pad"; }, "cover"},
        {"stream shorter than any zlib stream",
         [](RawPack& p) {
             // 4 bytes for the first entry. The second entry takes the rest of the data, so the
             // sizes still cover the data area.
             p.entries[0].compressedSize = 4;
             p.entries[1].offset = 4;
             p.entries[1].compressedSize = static_cast<uint32_t>(p.data.size() - 4);
         },
         "shorter than any"},
        {"name without NUL", [](RawPack& p) { p.entries[0].terminated = false; }, "no terminating"},
        {"empty name", [](RawPack& p) { p.entries[0].name = ""; }, "is empty"},
        {"absolute name", [](RawPack& p) { p.entries[0].name = "/etc/cron.d/x"; }, "absolute"},
        {"parent level", [](RawPack& p) { p.entries[1].name = "sub/../../x"; }, "\"..\" level"},
        {"leading parent", [](RawPack& p) { p.entries[0].name = "../x"; }, "\"..\" level"},
        {"backslash", [](RawPack& p) { p.entries[0].name = "..\\x"; }, "backslash"},
        {"drive prefix", [](RawPack& p) { p.entries[0].name = "C:x.bmp"; }, "drive prefix"},
        {"huge originalSize", [](RawPack& p) { p.entries[0].originalSize = 0xFFFFFFFF; },
         "exceeds the limit"},
        {"originalSize beyond deflate's expansion",
         [](RawPack& p) { p.entries[1].originalSize = p.entries[1].compressedSize * 1032 + 1; },
         "can inflate to"},
        {"stream inflates to more than declared",
         [](RawPack& p) { p.entries[0].originalSize -= 1; }, "more than the declared", true},
        {"stream inflates to less than declared",
         [](RawPack& p) { p.entries[1].originalSize += 1; }, "fewer than the declared", true},
        {"stream's check value wrong",
         [](RawPack& p) { p.data.back() = static_cast<char>(p.data.back() ^ 0x55); },
         "not valid zlib", true},
        {"stream followed by bytes inside its entry",
         [](RawPack& p) {
             // The four bytes are counted in the second entry's size, so they sit inside its entry
             // but after its stream ends.
             p.data += "tail";
             p.entries[1].compressedSize += 4;
         },
         "4 bytes follow the end", true},
    };
    TempDir dir;
    const std::string path = dir.file("hostile.piz");
    // Each case starts from a fresh validPack and changes one thing. A reader that opens must fail
    // on extraction, and the reason must hold the expected piece.
    for (const Case& c : cases) {
        RawPack pack = validPack();
        c.change(pack);
        writeFile(path, pack.bytes());
        PizReader reader;
        std::string why;
        const bool opened = reader.open(path, &why);
        if (c.atExtract) {
            ASSERT_TRUE(opened) << c.what << ": " << why;
            std::vector<unsigned char> out;
            bool all = true;
            // Stops at the first failed extract, so why keeps that failure's reason. An empty out
            // afterwards shows a failed extract leaves nothing behind.
            for (std::size_t i = 0; i < reader.entries().size() && all; ++i) {
                all = reader.extract(i, out, &why);
            }
            EXPECT_FALSE(all) << c.what;
            EXPECT_TRUE(out.empty()) << c.what;
        } else {
            EXPECT_FALSE(opened) << c.what;
            EXPECT_TRUE(reader.entries().empty()) << c.what;
        }
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(PizReader, AnEmptyPackAndAMissingFile) {
    TempDir dir;
    // A writer with no files still writes a header and a compressed empty table, which must open
    // with no entries.
    PizWriter writer(0);
    ASSERT_EQ(writer.compressTable(), Z_OK);
    writeFile(dir.file("none.piz"), packFileBytes(writer));
    PizReader reader;
    std::string why;
    ASSERT_TRUE(reader.open(dir.file("none.piz"), &why)) << why;
    EXPECT_TRUE(reader.entries().empty());
    // The same reader is reused; opening a missing file fails with a reason of its own.
    EXPECT_FALSE(reader.open(dir.file("missing.piz"), &why));
    EXPECT_NE(why.find("cannot read the file"), std::string::npos) << why;
}

}  // namespace
}  // namespace corvane
