// The log writer: its timestamps, the source file each entry names, the exact bytes of an entry,
// line breaks and long entries, reopening, and two threads writing at once.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "log/LogFile.h"
#include "testSupport.h"
#include "test_support/environment.h"

namespace corvane {
namespace {

using corvane_test::readFile;
using corvane_test::TempDir;

using corvane_test::writeFile;

// The moment of a date and time in UTC, without the C library's time zone (timegm is not
// everywhere): days since 1970-01-01 of the proleptic Gregorian calendar.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute,
                                          int second, int millis) {
    // The year is shifted so that it begins in March and a leap day falls at its very end. For
    // utc(2026, 1, 2, ...), shifted is 2025, era is 5, yearOfEra is 25 and dayOfYear is 1532 / 5 +
    // 1 = 307, which gives dayOfEra 9438 and days 20455.
    const long long shifted = year - (month <= 2 ? 1 : 0);
    // Subtracting 399 first makes the division round toward minus infinity, so years before 0 land
    // in the right 400-year era.
    const long long era = (shifted >= 0 ? shifted : shifted - 399) / 400;
    const long long yearOfEra = shifted - era * 400;
    // March counts as month 0 and February as month 11. (153 * m + 2) / 5 is the number of days in
    // the months of the shifted year before month m.
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 146097 days. Subtracting 719468 makes 1970-01-01 day zero: utc(1970, 1, 1, ...)
    // traces to 584388 + 135080 - 719468 = 0.
    const long long days = era * 146097 + dayOfEra - 719468;
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(days * 86400 + hour * 3600 + minute * 60 + second) +
        std::chrono::milliseconds(millis));
}

TEST(LogTimestamp, FormatsLocalTimeWithMilliseconds) {
    // formatTimestamp prints local time, so the zone is pinned and tzset makes the C library read
    // TZ again.
    test_support::setEnvironment("TZ", "UTC");
    tzset();
    struct Case {
        std::chrono::system_clock::time_point moment;
        const char* expected;
    } cases[] = {
        {utc(2026, 1, 2, 3, 4, 5, 5), "2026-01-02 03:04:05.005"},
        {utc(1999, 12, 31, 23, 59, 59, 999), "1999-12-31 23:59:59.999"},
        {utc(2027, 7, 9, 0, 0, 0, 0), "2027-07-09 00:00:00.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatTimestamp(c.moment), c.expected);
    }
    test_support::setEnvironment("TZ", "UTC-2");  // two hours east of UTC
    tzset();
    // 23:30 in UTC plus two hours crosses midnight, so the date moves to the next day. The 40 ms
    // print with three digits.
    EXPECT_EQ(formatTimestamp(utc(2026, 1, 2, 23, 30, 0, 40)), "2026-01-03 01:30:00.040");
    // Unsetting TZ and calling tzset again means later tests do not run in the zones set here.
    test_support::unsetEnvironment("TZ");
    tzset();
}

TEST(LogSourceFile, IsRelativeToTheSourceRootWithBackslashes) {
    // The root prefix is stripped and forward slashes become backslashes. The root matches whether
    // it is written with '/' or '\\'. A path outside the root keeps all of its parts, with its
    // slashes turned into backslashes.
    constexpr detail::SourceFileName<sizeof("/src/cloud_client/CertMgr/CertMgr.cpp")> inRoot(
        "/src/cloud_client/CertMgr/CertMgr.cpp", "/src/cloud_client/");
    EXPECT_STREQ(inRoot.text, "CertMgr\\CertMgr.cpp");
    constexpr detail::SourceFileName<sizeof("C:/b/cloud_client/log/LogFile.cpp")> windowsRoot(
        "C:/b/cloud_client/log/LogFile.cpp", "C:\\b\\cloud_client\\");
    EXPECT_STREQ(windowsRoot.text, "log\\LogFile.cpp");
    constexpr detail::SourceFileName<sizeof("/elsewhere/x.cpp")> outside("/elsewhere/x.cpp",
                                                                         "/src/cloud_client/");
    EXPECT_STREQ(outside.text, "\\elsewhere\\x.cpp");
}

class LogFileTest : public ::testing::Test {
  protected:
    // Closing the singleton even when an assertion fails keeps an open file from passing into the
    // next test.
    void TearDown() override { CLogFile::instance().close(); }
    TempDir m_dir;
};

TEST_F(LogFileTest, EntryHasTheExactBytesAndArgumentsAreNotFormats) {
    // Logged before open, so the entry must not appear in the file that is opened next.
    LOG_TRACE("before open is dropped");
    ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    // The LOG_TRACE on the following line is the source line that the entry must cite.
    const int line = __LINE__ + 1;
    // The argument holds conversion characters. It must be copied literally, not read as a format.
    LOG_TRACE("value %d text %s", 42, "%d%s%n");
    CLogFile::instance().close();
    LOG_TRACE("after close is dropped");
    const std::string log = readFile(m_dir.file("Corvane.log"));
    // An entry ends in CRLF followed by an empty CRLF line. The source file is relative to the
    // root and uses backslashes.
    const std::string expectedTail =
        " tests\\log_file_test.cpp:" + std::to_string(line) + "]value 42 text %d%s%n\r\n\r\n";
    ASSERT_GT(log.size(), expectedTail.size());
    EXPECT_EQ(log.substr(log.size() - expectedTail.size()), expectedTail);
    // The 24 bytes are '[' followed by a 23-character timestamp of the form YYYY-MM-DD
    // HH:MM:SS.mmm. The tail begins right after them with a space.
    EXPECT_TRUE(std::regex_match(log.substr(0, 24),
                                 std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")))
        << log;
    // Equal sizes prove the file holds this one entry and nothing else, so both dropped entries
    // are really absent.
    EXPECT_EQ(log.size(), 24 + expectedTail.size());
}

TEST_F(LogFileTest, LineBreaksBecomeCrLfAndLongEntriesAreCut) {
    ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    // write adds no timestamp header. Both the '\n' in the format and the one in the argument
    // become CRLF, and the entry gets one closing CRLF: "a\r\nb\r\n" + "\r\n".
    CLogFile::instance().write("a\nb%s", "\n");
    // A 5000-byte argument is cut to kBufferSize - 1 bytes before the closing CRLF.
    CLogFile::instance().write("%s", std::string(5000, 'x').c_str());
    CLogFile::instance().close();
    const std::string log = readFile(m_dir.file("Corvane.log"));
    EXPECT_EQ(log, "a\r\nb\r\n\r\n" + std::string(CLogFile::kBufferSize - 1, 'x') + "\r\n");
}

TEST_F(LogFileTest, ReopeningTruncatesAndTwoThreadsWriteWholeEntries) {
    ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    LOG_TRACE("from the first open");
    // Opening the same name a second time truncates the file, so the first entry must be gone.
    ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    constexpr int kEntries = 400;
    auto writer = [](char letter) {
        const std::string body(300, letter);
        for (int i = 0; i < kEntries; ++i) {
            LOG_TRACE("%s", body.c_str());
        }
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();
    CLogFile::instance().close();
    const std::string log = readFile(m_dir.file("Corvane.log"));
    EXPECT_EQ(log.find("from the first open"), std::string::npos);
    // Each entry must match whole, from the bracketed header through 300 copies of one letter to
    // the double CRLF. Bytes from two threads mixed together would break the match.
    const std::regex entry(R"(\[[^\]]+\](a{300}|b{300})\r\n\r\n)");
    size_t count = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry);
         it != std::sregex_iterator(); ++it) {
        ++count;
    }
    EXPECT_EQ(count, 2u * kEntries);
    // Removing every whole entry leaves nothing, so no stray bytes lie between the entries or
    // after them.
    EXPECT_EQ(std::regex_replace(log, entry, ""), "");
}

}  // namespace
}  // namespace corvane
