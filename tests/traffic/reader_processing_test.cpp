// The readers' processing of one datagram, without sockets: the QNH forms and the traffic intake.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "traffic/links/udp_reader.h"
#include "traffic_fixture.h"

namespace qor {
namespace {

using test::feedDatagram;
using test::logLinesWith;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

const std::string kReplacementChar = "\xEF\xBF\xBD";

// The log's lines after its header.
std::vector<std::string> loggedLines() {
  std::vector<std::string> all = test::lines(test::logText());
  if (!all.empty()) all.erase(all.begin());
  return all;
}

// ---- QNH datagram forms

struct QnhRow {
  const char* name;
  std::string datagram;
  std::optional<std::int32_t> hPa;
  std::string log;  // the line logged instead, "<datagram>" standing for the datagram
  bool warning = false;
};

void PrintTo(const QnhRow& row, std::ostream* os) { *os << row.name; }

class QnhForms : public ::testing::TestWithParam<QnhRow> {};

TEST_P(QnhForms, TakeTheRowsQnh) {
  const QnhRow& row = GetParam();
  const QnhReading reading = gf_readQnhDatagram(row.datagram);
  EXPECT_EQ(reading.hPa, row.hPa);
  std::string log = row.log;
  if (const auto pos = log.find("<datagram>"); pos != std::string::npos) log.replace(pos, 10, row.datagram);
  EXPECT_EQ(reading.logText, log);
  EXPECT_EQ(reading.warning, row.warning);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QnhForms,
    ::testing::Values(
        QnhRow{"integer_1013", R"({"QNH": 1013})", 1013, ""}, QnhRow{"float_1013_4", R"({"QNH": 1013.4})", 1013, ""},
        QnhRow{"float_1008_6", R"({"QNH": 1008.6})", 1009, ""}, QnhRow{"string_998", R"({"QNH": "998"})", 998, ""},
        QnhRow{"string_with_unit", R"({"QNH": "1002hPa"})", 1002, ""},
        QnhRow{"inhg_2992", R"({"QNH": 2992})", 1013, ""}, QnhRow{"inhg_string_2992", R"({"QNH": "2992"})", 1013, ""},
        QnhRow{"low_850", R"({"QNH": 850})", 900, ""}, QnhRow{"negative", R"({"QNH": -5})", 900, ""},
        QnhRow{"just_above_1100_reads_as_inches", R"({"QNH": 1101})", 900, ""},
        QnhRow{"huge_saturates", R"({"QNH": 1e30})", 1100, ""},
        QnhRow{"huge_unsigned_saturates", R"({"QNH": 18446744073709551615})", 1100, ""},
        QnhRow{"huge_negative", R"({"QNH": -9223372036854775808})", 900, ""},
        QnhRow{"string_letters", R"({"QNH": "abc"})", std::nullopt, "QNH string parse error: abc in <datagram>", true},
        QnhRow{"string_overflows", R"({"QNH": "99999999999999"})", std::nullopt,
               "QNH string parse error: 99999999999999 in <datagram>", true},
        QnhRow{"boolean", R"({"QNH": true})", std::nullopt, "no QNH <datagram>"},
        QnhRow{"null", R"({"QNH": null})", std::nullopt, "no QNH <datagram>"},
        QnhRow{"no_key", R"({"qnh": 1013})", std::nullopt, "no QNH <datagram>"},
        QnhRow{"array", R"([1013])", std::nullopt, "no QNH <datagram>"}),
    [](const ::testing::TestParamInfo<QnhRow>& info) { return std::string(info.param.name); });

class QnhReaderProcessing : public test::LinkTest {};

TEST_F(QnhReaderProcessing, NotJsonIsLoggedAndChangesNothing) {
  g_qnhReader.process("QNH=1013");
  EXPECT_EQ(g_qnh.load(), 1013);
  const auto logged = logLinesWith("Exception ");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr(", in QNH=1013"));
}

TEST_F(QnhReaderProcessing, BadFormsAreLogged) {
  g_qnhReader.process(R"({"QNH": "abc"})");
  g_qnhReader.process(R"({"QNH": true})");
  EXPECT_THAT(logLinesWith("QNH"),
              ElementsAre(R"(==> QNH string parse error: abc in {"QNH": "abc"})", R"(no QNH {"QNH": true})"));
  EXPECT_EQ(g_qnh.load(), 1013);
}

// A repeated value changes nothing the second time; the standard value refreshes the display every time
// (seen on an indicator that was marked Silent in between).
TEST_F(QnhReaderProcessing, RepeatsChangeOnceExceptTheStandardValue) {
  g_qnhReader.process(R"({"QNH": 1005})");
  EXPECT_EQ(g_qnh.load(), 1005);
  EXPECT_EQ(g_mainWindow.qnhShown.load(), 1005);
  g_mainWindow.qnhIndicator.store(ReaderIndicator::Silent);
  g_qnhReader.process(R"({"QNH": 1005})");
  EXPECT_EQ(g_mainWindow.qnhIndicator.load(), ReaderIndicator::Silent);

  g_qnhReader.process(R"({"QNH": 1013})");
  EXPECT_EQ(g_mainWindow.qnhIndicator.load(), ReaderIndicator::Receiving);
  g_mainWindow.qnhIndicator.store(ReaderIndicator::Silent);
  g_qnhReader.process(R"({"QNH": 1013})");
  EXPECT_EQ(g_mainWindow.qnhIndicator.load(), ReaderIndicator::Receiving);
  EXPECT_EQ(g_qnh.load(), 1013);
}

// ---- bad datagrams in the log

struct BadLinesRow {
  const char* name;
  UdpReader* reader;
  std::string datagram;
  std::string line;  // as logged
  std::string heldWords;
};

void PrintTo(const BadLinesRow& row, std::ostream* os) { *os << row.name; }

class BadDatagramLines : public test::LinkTest, public ::testing::WithParamInterface<BadLinesRow> {};

// 100 lines a second, then one line a second with the count of those not written; the lines keep their texts.
TEST_P(BadDatagramLines, HundredASecondThenTheCount) {
  const BadLinesRow& row = GetParam();
  test::FakeSteadyClock clock;
  const auto send = [&](int times) {
    for (int i = 0; i < times; ++i) row.reader->process(row.datagram);
  };
  send(150);
  clock.advance(999ms);
  send(10);
  std::vector<std::string> want(100, row.line);
  EXPECT_THAT(loggedLines(), ElementsAreArray(want));

  clock.advance(1ms);  // a new second
  send(101);
  clock.advance(1s);
  send(1);
  want.push_back("60 " + row.heldWords);
  want.insert(want.end(), 100, row.line);
  want.push_back("1 " + row.heldWords);
  want.push_back(row.line);
  EXPECT_THAT(loggedLines(), ElementsAreArray(want));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadDatagramLines,
    ::testing::Values(BadLinesRow{"traffic_bad_field", &g_trafficReader, test::feedDatagram({{2, "north"}}),
                                  "exception in processLineSub: lat:north", "more bad datagrams"},
                      BadLinesRow{"qnh_no_value", &g_qnhReader, R"({"QNH": true})", R"(no QNH {"QNH": true})",
                                  "more bad QNH datagrams"},
                      BadLinesRow{"qnh_warning", &g_qnhReader, R"({"QNH": "abc"})",
                                  R"(==> QNH string parse error: abc in {"QNH": "abc"})", "more bad QNH datagrams"}),
    [](const ::testing::TestParamInfo<BadLinesRow>& info) { return std::string(info.param.name); });

// Texts of a given number of characters: 199 ASCII ones, then multibyte ones from the 200th on.
std::string asciiThen(std::string text, std::size_t chars, std::string_view multibyte, std::size_t count) {
  text.resize(chars, 'x');
  for (std::size_t i = 0; i < count; ++i) text += multibyte;
  return text;
}

std::string longTrafficDatagram() {
  std::string text = test::feedDatagram({{4, "high"}, {27, ""}});
  const std::size_t comma = text.rfind(',');
  const std::string tail = text.substr(comma);
  return asciiThen(text.substr(0, comma), 199, "\xC3\xA9", 3) + tail;  // e-acute from the 200th character
}

struct QuoteRow {
  const char* name;
  UdpReader* reader;
  std::string datagram;
  std::string line;
};

void PrintTo(const QuoteRow& row, std::ostream* os) { *os << row.name; }

class LongDatagramQuotes : public test::LinkTest, public ::testing::WithParamInterface<QuoteRow> {};

// A line quotes at most 200 characters of the datagram or of a field, never a part of a character.
TEST_P(LongDatagramQuotes, CutAfter200Characters) {
  const QuoteRow& row = GetParam();
  row.reader->process(row.datagram);
  EXPECT_THAT(loggedLines(), ElementsAre(row.line));
  EXPECT_THAT(test::logText(), Not(HasSubstr(kReplacementChar)));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LongDatagramQuotes,
    ::testing::Values(
        QuoteRow{"traffic_altitude_quotes_the_datagram", &g_trafficReader, longTrafficDatagram(),
                 "exception in processLineSub: altitude high incorrect, from: " +
                     longTrafficDatagram().substr(0, 199) + "\xC3\xA9"},
        QuoteRow{"traffic_long_field", &g_trafficReader,
                 test::feedDatagram({{2, asciiThen("", 0, "\xC3\xB1", 300)}}),
                 "exception in processLineSub: lat:" + asciiThen("", 0, "\xC3\xB1", 200)},
        QuoteRow{"qnh_datagram", &g_qnhReader, asciiThen(R"({"QNH": null, "pad": ")", 199, "\xE2\x82\xAC", 9) + "\"}",
                 "no QNH " + asciiThen(R"({"QNH": null, "pad": ")", 199, "\xE2\x82\xAC", 1)},
        QuoteRow{"qnh_string_and_datagram", &g_qnhReader,
                 asciiThen(R"({"QNH": "abc)", 12, "\xF0\x9D\x84\x9E", 300) + "\"}",
                 "==> QNH string parse error: abc" + asciiThen("", 0, "\xF0\x9D\x84\x9E", 197) + " in " +
                     asciiThen(R"({"QNH": "abc)", 12, "\xF0\x9D\x84\x9E", 188)}),
    [](const ::testing::TestParamInfo<QuoteRow>& info) { return std::string(info.param.name); });

// The parser's own message quotes an unfinished string whole; the line keeps to the cut as well.
TEST_F(QnhReaderProcessing, ParserMessageOfALongTextIsCut) {
  const std::string datagram = asciiThen(R"({"QNH": ")", 9, "\xC3\xA9", 600);
  g_qnhReader.process(datagram);
  const auto logged = loggedLines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], EndsWith(", in " + asciiThen(R"({"QNH": ")", 9, "\xC3\xA9", 191)));
  EXPECT_LT(logged[0].size(), 1000u);
  EXPECT_THAT(logged[0], Not(HasSubstr(kReplacementChar)));
}

// Control characters in a text, but for the line feeds that end the log's lines.
std::size_t controlCharacters(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) ++n;
  }
  return n;
}

class EscapedDatagramQuotes : public test::LinkTest, public ::testing::WithParamInterface<QuoteRow> {};

// A datagram's bytes cannot break a log line or leave it invalid UTF-8: a quote shows them as \xNN.
TEST_P(EscapedDatagramQuotes, OneLineWithTheBytesEscaped) {
  const QuoteRow& row = GetParam();
  row.reader->process(row.datagram);
  EXPECT_THAT(loggedLines(), ElementsAre(row.line));
  EXPECT_EQ(controlCharacters(test::logText()), 0u);
  EXPECT_THAT(test::logText(), Not(HasSubstr(kReplacementChar)));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EscapedDatagramQuotes,
    ::testing::Values(
        QuoteRow{"traffic_field", &g_trafficReader, test::feedDatagram({{2, std::string("north\n==> forged\0", 17)}}),
                 "exception in processLineSub: lat:north\\x0A==> forged\\x00"},
        QuoteRow{"traffic_datagram", &g_trafficReader, test::feedDatagram({{4, "high"}, {6, "\r\x7F\xC2\x85\xFF"}}),
                 "exception in processLineSub: altitude high incorrect, from: " +
                     test::feedDatagram({{4, "high"}, {6, "\\x0D\\x7F\\xC2\\x85\\xFF"}})},
        QuoteRow{"qnh_datagram", &g_qnhReader, "{\"QNH\": null}\r\n", "no QNH {\"QNH\": null}\\x0D\\x0A"},
        QuoteRow{"qnh_string_and_datagram", &g_qnhReader, R"({"QNH": "ab\u0000\n"})",
                 R"(==> QNH string parse error: ab\x00\x0A in {"QNH": "ab\\u0000\\n"})"}),
    [](const ::testing::TestParamInfo<QuoteRow>& info) { return std::string(info.param.name); });

// The parser's message quotes the datagram's bytes too, and those it does not escape itself are escaped.
TEST_F(QnhReaderProcessing, ParserMessageIsEscaped) {
  g_qnhReader.process("{\"QNH\": \"\x7F\xC2\x85");
  const auto logged = loggedLines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], EndsWith(R"(, in {"QNH": "\x7F\xC2\x85)"));
  EXPECT_EQ(controlCharacters(test::logText()), 0u);
}

// Valid UTF-8 in the parser's message stays as it is and a bad byte beside it is escaped, as in the datagram.
TEST_F(QnhReaderProcessing, ParserMessageKeepsItsUtf8AndEscapesABadByte) {
  g_qnhReader.process("{\"QNH\": \"\xC3\xA9\xFF");
  const auto logged = loggedLines();
  ASSERT_EQ(logged.size(), 1u);
  const std::string quoted = "\xC3\xA9\\xFF";
  const std::size_t first = logged[0].find(quoted);
  ASSERT_NE(first, std::string::npos) << logged[0];
  EXPECT_LT(first, logged[0].find(", in ")) << "the parser's message: " << logged[0];
  EXPECT_THAT(logged[0], EndsWith(", in {\"QNH\": \"" + quoted));
  EXPECT_THAT(logged[0], Not(HasSubstr(kReplacementChar)));
}

// ---- traffic intake

class TrafficReaderProcessing : public test::LinkTest {};

TEST_F(TrafficReaderProcessing, QueuesWhileIntakeRuns) {
  g_engineTick.store(500);
  g_trafficReader.process(feedDatagram());
  ASSERT_EQ(queued(), 1u);
  std::lock_guard lock(g_trafficRunningMutex);
  EXPECT_EQ(g_feedQueue.front().pos.dueTick, 3500u);
  EXPECT_EQ(g_feedQueue.front().hexid, 20001u);
}

TEST_F(TrafficReaderProcessing, NothingQueuedWithIntakeOff) {
  setIntake(false);
  g_trafficReader.process(feedDatagram());
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(g_trafficReader.latestTimestamp.load(), 1700000000.25);
}

TEST_F(TrafficReaderProcessing, VehiclesGoBeforeAnyFieldIsRead) {
  g_trafficReader.process(feedDatagram({{6, "FOLLOW VEH"}, {14, "1700000099"}}));
  g_trafficReader.process("TFC, VEH");  // short, but ignored as a vehicle first
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(g_trafficReader.latestTimestamp.load(), 0.0);
  EXPECT_TRUE(logLinesWith("short traffic datagram").empty());
}

TEST_F(TrafficReaderProcessing, DroppedDatagramStillSetsTheLatestTime) {
  g_trafficReader.process(feedDatagram({{1, "10000"}, {14, "1700000042.5"}}));
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(g_trafficReader.latestTimestamp.load(), 1700000042.5);
}

// One log line a run, however many short datagrams come; the counts in the line are the first one's.
TEST_F(TrafficReaderProcessing, ShortDatagramsLoggedOnceARun) {
  for (const std::size_t keep : {1u, 10u, 15u, 28u}) {
    auto fields = test::feedFields();
    fields.resize(keep);
    g_trafficReader.process(test::joinFields(fields));
  }
  EXPECT_THAT(logLinesWith("short traffic datagram"), ElementsAre("short traffic datagram: 1 fields"));
  EXPECT_EQ(queued(), 0u);
  g_trafficReader.resetShortLog();
  g_trafficReader.process("TFC,1,2");
  EXPECT_EQ(logLinesWith("short traffic datagram").size(), 2u);
}

TEST_F(TrafficReaderProcessing, BrokenFieldLoggedOnce) {
  g_trafficReader.process(feedDatagram({{2, "nan"}}));
  EXPECT_THAT(logLinesWith("processLineSub"), ElementsAre("exception in processLineSub: lat:nan"));
  EXPECT_EQ(queued(), 0u);
}

// A feed far faster than the engine takes it: past the bound the oldest records go, with a warning a minute; the
// drops after it are counted once the minute is over, before the next warning at the latest.
TEST_F(TrafficReaderProcessing, FullFeedQueueDropsTheOldest) {
  test::FakeSteadyClock clock;
  {
    std::lock_guard lock(g_trafficRunningMutex);
    for (std::uint32_t i = 0; i < g_feedQueueLimit; ++i) g_feedQueue.emplace_back().hexid = i;
  }
  const auto sendNewest = [](std::uint32_t hexid) {
    g_trafficReader.process(feedDatagram({{1, std::to_string(hexid)}}));
  };
  const auto frontAndBack = [] {
    std::lock_guard lock(g_trafficRunningMutex);
    return std::pair(g_feedQueue.front().hexid, g_feedQueue.back().hexid);
  };
  sendNewest(20001);
  EXPECT_EQ(queued(), g_feedQueueLimit);
  EXPECT_EQ(frontAndBack(), std::pair(1u, 20001u));
  EXPECT_THAT(logLinesWith("feed queue"), ElementsAre("==> feed queue full (50000 records): 1 oldest dropped"));

  for (std::uint32_t hexid = 20002; hexid <= 20006; ++hexid) sendNewest(hexid);
  clock.advance(59999ms);
  sendNewest(20007);
  EXPECT_EQ(logLinesWith("feed queue").size(), 1u);
  clock.advance(1ms);
  sendNewest(20008);
  EXPECT_EQ(queued(), g_feedQueueLimit);
  EXPECT_EQ(frontAndBack(), std::pair(8u, 20008u));
  EXPECT_THAT(logLinesWith("feed queue"), ElementsAre("==> feed queue full (50000 records): 1 oldest dropped",
                                                      "==> feed queue full (50000 records): 6 more oldest dropped",
                                                      "==> feed queue full (50000 records): 1 oldest dropped"));
}

TEST_F(TrafficReaderProcessing, CollectsCallsignsOnlyWhenAsked) {
  g_trafficReader.process(feedDatagram({{9, "DLH1"}}));
  g_trafficReader.collect.store(true);
  g_trafficReader.process(feedDatagram({{9, "DLH2"}}));
  g_trafficReader.process(feedDatagram({{9, "DLH3"}, {10, "BALL"}}));  // dropped later, still seen
  g_trafficReader.process(feedDatagram({{9, "@123"}}));
  g_trafficReader.process(feedDatagram({{9, "null"}}));
  EXPECT_EQ(g_trafficReader.seenCallsigns(), (std::unordered_set<std::string>{"DLH2", "DLH3"}));
  gf_resetReaders();
  EXPECT_TRUE(g_trafficReader.seenCallsigns().empty());
}

}  // namespace
}  // namespace qor
