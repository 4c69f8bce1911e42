// The CSV reader against a table of inputs: quoting, embedded line breaks,
// separators, byte-order marks and encodings, the four options, and the
// inputs it must refuse.
#include "data/PAVOCSVParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace csv_conformance_test {

using Lines = std::vector<std::vector<std::string>>;

// Each test gives a fresh Collect to one parser and reads it after the parse returns. Rows are
// rebuilt from the callbacks alone, so a wrong order of reports shows up as wrong rows.
struct Collect : PAVOCSVParserDelegate {
    Lines lines;
    std::vector<std::string> order; // the reports as they came
    NSInteger failure = 0;
    bool ended = false;
    void parserDidBeginLine(uint64_t) override {
        // Opens an empty row that the following fields append to. A field reported before any line
        // has begun would call back() on an empty vector, which is undefined behaviour.
        lines.emplace_back();
        order.push_back("begin");
    }
    void parserDidReadField(std::string_view field, uint64_t index) override {
        // The index is checked before the append, so it must equal the number of fields already in
        // the row: 0 for the first field, 1 for the second, starting again on each line.
        EXPECT_EQ(index, lines.back().size());
        // Constructs a std::string from the view, so the row does not depend on how long the
        // parser's buffer lives.
        lines.back().emplace_back(field);
    }
    void parserDidEndLine(uint64_t) override { order.push_back("end"); }
    void parserDidEndDocument() override { ended = true; }
    void parserDidFail(NSError *error) override { failure = error->code(); }
};

struct Case {
    const char *name;
    std::string input;
    PAVOCSVOptions options;
    Lines expected;
};

// The baseline for the tables. With sanitizesFields on, enclosing quotes are removed and a doubled
// quote becomes one; the "raw fields" row uses plain PAVOCSVOptions() to show the same syntax left
// in place.
PAVOCSVOptions sanitized() {
    PAVOCSVOptions o;
    o.sanitizesFields = true;
    return o;
}
// Edits start from sanitized(), not from the default options, so a row names only what it changes.
// The parameter is a plain function pointer, which means the lambdas passed in cannot capture
// anything.
PAVOCSVOptions with(void (*edit)(PAVOCSVOptions &)) {
    PAVOCSVOptions o = sanitized();
    edit(o);
    return o;
}

const std::vector<Case> &cases() {
    // Inputs with zero bytes are built with an explicit length, since a std::string made from a
    // bare literal stops at the first one: the UTF-16LE row is a 2-byte mark plus four 2-byte
    // units, hence 10. Literals are split after some hex escapes because an escape swallows every
    // hex digit that follows, so \xBF directly before "a" would read as one longer escape. In
    // ",a,,", three separators make four fields, the first and the last two empty.
    static const std::vector<Case> table = {
        {"plain lines", "a,b\n1,2\n", sanitized(), {{"a", "b"}, {"1", "2"}}},
        {"no final line break", "a,b\n1,2", sanitized(), {{"a", "b"}, {"1", "2"}}},
        {"CRLF and lone CR end lines", "a\r\nb\rc\n", sanitized(), {{"a"}, {"b"}, {"c"}}},
        {"empty lines carry nothing", "a\n\n\r\n\nb\n", sanitized(), {{"a"}, {"b"}}},
        {"empty fields", ",a,,\n", sanitized(), {{"", "a", "", ""}}},
        {"quoted delimiter", "\"a,b\",c\n", sanitized(), {{"a,b", "c"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",x\n", sanitized(), {{"say \"hi\"", "x"}}},
        {"embedded LF and CRLF",
         "\"one\ntwo\",\"three\r\nfour\"\nnext\n",
         sanitized(),
         {{"one\ntwo", "three\r\nfour"}, {"next"}}},
        {"empty quoted field", "\"\",\"\"\n", sanitized(), {{"", ""}}},
        {"text after a closing quote stays", "\"ab\"c,d\n", sanitized(), {{"abc", "d"}}},
        {"a quote inside an unquoted field is literal", "a\"b,c\n", sanitized(), {{"a\"b", "c"}}},
        {"raw fields keep quotes and escapes",
         "\"a,b\",\"x\"\"y\"\n",
         PAVOCSVOptions(),
         {{"\"a,b\"", "\"x\"\"y\""}}},
        {"semicolon", "a;b,c\n", with([](PAVOCSVOptions &o) { o.delimiter = ";"; }), {{"a", "b,c"}}},
        {"tab", "a\tb\n", with([](PAVOCSVOptions &o) { o.delimiter = "\t"; }), {{"a", "b"}}},
        {"first character of a longer separator",
         "a|b||c\n",
         with([](PAVOCSVOptions &o) { o.delimiter = "|;"; }),
         {{"a", "b", "", "c"}}},
        {"non-ASCII separator",
         "a\xC2\xA7"
         "b\n",
         with([](PAVOCSVOptions &o) { o.delimiter = "\xC2\xA7"; }),
         {{"a", "b"}}},
        {"empty separator is a comma",
         "a,b\n",
         with([](PAVOCSVOptions &o) { o.delimiter = ""; }),
         {{"a", "b"}}},
        {"trimming",
         "  a  , \"b\" ,c\t\n",
         with([](PAVOCSVOptions &o) { o.trimsWhitespace = true; }),
         {{"a", "b", "c"}}},
        {"untrimmed spaces stay", " a , b \n", sanitized(), {{" a ", " b "}}},
        {"backslash escapes",
         "a\\,b,\"c\\\"d\"\n",
         with([](PAVOCSVOptions &o) { o.recognizesBackslashesAsEscapes = true; }),
         {{"a,b", "c\"d"}}},
        {"backslashes are plain without the option", "a\\,b\n", sanitized(), {{"a\\", "b"}}},
        {"comments",
         "#skip,me\na\n#again\n",
         with([](PAVOCSVOptions &o) { o.recognizesComments = true; }),
         {{"a"}}},
        {"a hash is data without the option", "#a,b\n", sanitized(), {{"#a", "b"}}},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "a,\xC3\xA9\n",
         sanitized(),
         {{"a", "\xC3\xA9"}}},
        {"UTF-16LE mark",
         std::string("\xFF\xFE"
                     "a\0,\0\xE9\0\n\0",
                     10),
         sanitized(),
         {{"a", "\xC3\xA9"}}},
        {"UTF-16BE mark", std::string("\xFE\xFF\0a\0,\0\xE9\0\n", 10), sanitized(), {{"a", "\xC3\xA9"}}},
        {"UTF-32LE mark",
         std::string("\xFF\xFE\0\0"
                     "a\0\0\0\n\0\0\0",
                     12),
         sanitized(),
         {{"a"}}},
        {"UTF-32BE mark", std::string("\0\0\xFE\xFF\0\0\0a\0\0\0\n", 12), sanitized(), {{"a"}}},
        {"not UTF-8 reads as Mac OS Roman", "caf\x8E\n", sanitized(), {{"caf\xC3\xA9"}}},
        {"given Latin-1",
         "caf\xE9\n",
         with([](PAVOCSVOptions &o) { o.encoding = NSISOLatin1StringEncoding; }),
         {{"caf\xC3\xA9"}}},
    };
    return table;
}

TEST(CSVConformance, EachCaseReadsAsTabled) {
    // The checks are EXPECT rather than ASSERT, so one failing row does not hide the rows after
    // it; c.name in each message tells which row it was.
    for (const Case &c : cases()) {
        Collect out;
        PAVOCSVParser parser(out, c.options);
        EXPECT_TRUE(parser.parseBytes(c.input)) << c.name << " failed with " << out.failure;
        EXPECT_EQ(out.lines, c.expected) << c.name;
        EXPECT_TRUE(out.ended) << c.name;
    }
}

// Pieces of the stream meet inside quotes, line breaks, characters and marks.
TEST(CSVConformance, PieceBoundariesChangeNothing) {
    // With K for kPieceBytes, the x's fill offsets 0 to K-4, the comma is at K-3, the opening
    // quote at K-2 and the first q at K-1. The first K bytes therefore end inside the quoted
    // field, just before its CR LF, and the quote state has to carry over.
    std::string cell(PAVOCSVParser::kPieceBytes - 3, 'x');
    std::string input = cell + ",\"q\r\nq\"\r\n\xC3\xA9,z\n";
    Collect out;
    PAVOCSVParser parser(out, sanitized());
    ASSERT_TRUE(parser.parseBytes(input));
    EXPECT_EQ(out.lines, (Lines{{cell, "q\r\nq"}, {"\xC3\xA9", "z"}}));
    // The same across a CR at the piece's end and the LF that starts the next.
    std::string edge = std::string(PAVOCSVParser::kPieceBytes - 1, 'y') + "\r\nb\n";
    // Here the y's fill offsets 0 to K-2, so the CR is the last of the first K bytes and the LF is
    // the first byte after them.
    Collect second;
    PAVOCSVParser again(second, sanitized());
    ASSERT_TRUE(again.parseBytes(edge));
    EXPECT_EQ(second.lines.size(), 2u);
}

TEST(CSVConformance, ReportsTheDetectedEncoding) {
    // FF FE opens both the UTF-16LE and the UTF-32LE mark, so two bytes are not enough to decide:
    // followed by 00 00 it must be read as UTF-32LE, followed by "a" and a zero as UTF-16LE. 8E
    // cannot start a UTF-8 character, which leads to Mac OS Roman.
    struct {
        std::string input;
        NSStringEncoding encoding;
    } table[] = {
        {"a\n", NSUTF8StringEncoding},
        {"\xEF\xBB\xBF"
         "a\n",
         NSUTF8StringEncoding},
        {std::string("\xFF\xFE"
                     "a\0",
                     4),
         NSUTF16LittleEndianStringEncoding},
        {std::string("\xFE\xFF\0a", 4), NSUTF16BigEndianStringEncoding},
        {std::string("\xFF\xFE\0\0"
                     "a\0\0\0",
                     8),
         NSUTF32LittleEndianStringEncoding},
        {"\x8E\n", NSMacOSRomanStringEncoding},
    };
    for (const auto &row : table) {
        Collect out;
        PAVOCSVParser parser(out, sanitized());
        ASSERT_TRUE(parser.parseBytes(row.input));
        // Read after the parse, because sanitized() sets no encoding and the answer has to come
        // from the bytes.
        EXPECT_EQ(parser.encoding(), row.encoding) << row.input;
    }
}

// What must fail reports one failure and no end of document.
TEST(CSVConformance, RefusesTruncatedMisencodedAndHugeInput) {
    // In the second row the FF lies at offset kPieceBytes + 2, behind a long valid start, so it is
    // an error instead of a switch to Mac OS Roman as in the "caf\x8E" case. The surrogate row
    // holds the unit D800 followed by a line feed, not by a low surrogate. The three separator
    // rows use the input "a", which contains no separator at all: the options alone cause the
    // refusal.
    struct Bad {
        const char *name;
        std::string input;
        PAVOCSVOptions options;
        NSInteger code;
    } table[] = {
        {"quote left open", "a,\"b\nc\n", sanitized(), PAVOCSVErrorUnterminatedQuote},
        {"invalid UTF-8 after a valid start", "a\n" + std::string(PAVOCSVParser::kPieceBytes, 'b') + "\xFF\n",
         sanitized(), PAVOCSVErrorEncoding},
        {"cut inside a character", "a,\xC3", sanitized(), PAVOCSVErrorEncoding},
        {"given UTF-8 but not", "\xE9\n", with([](PAVOCSVOptions &o) { o.encoding = NSUTF8StringEncoding; }),
         PAVOCSVErrorEncoding},
        {"lone surrogate in UTF-16", std::string("\xFF\xFE\x00\xD8\n\0", 6), sanitized(),
         PAVOCSVErrorEncoding},
        {"field past the limit", std::string(100, 'x') + "\n",
         with([](PAVOCSVOptions &o) { o.maxFieldBytes = 10; }), PAVOCSVErrorTooLarge},
        {"too many fields", "a,b,c,d\n", with([](PAVOCSVOptions &o) { o.maxFieldsPerLine = 3; }),
         PAVOCSVErrorTooLarge},
        {"quote as separator", "a\n", with([](PAVOCSVOptions &o) { o.delimiter = "\""; }),
         PAVOCSVErrorDelimiter},
        {"backslash separator with escapes", "a\n",
         with([](PAVOCSVOptions &o) { o.delimiter = "\\", o.recognizesBackslashesAsEscapes = true; }),
         PAVOCSVErrorDelimiter},
        {"hash separator with comments", "a\n",
         with([](PAVOCSVOptions &o) { o.delimiter = "#", o.recognizesComments = true; }),
         PAVOCSVErrorDelimiter},
    };
    for (const Bad &b : table) {
        Collect out;
        PAVOCSVParser parser(out, b.options);
        EXPECT_FALSE(parser.parseBytes(b.input)) << b.name;
        // Only the code and the missing end of document are compared. Lines reported before the
        // failure may already be in out.lines, and this test says nothing about them.
        EXPECT_EQ(out.failure, b.code) << b.name;
        EXPECT_FALSE(out.ended) << b.name;
    }
}

// A caller cannot tell a missing file from an empty one by the result: parseFile returns true, the
// document ends and no line is reported.
TEST(CSVConformance, AMissingFileIsAnEmptyStream) {
    Collect out;
    PAVOCSVParser parser(out, sanitized());
    EXPECT_TRUE(parser.parseFile("/nonexistent/pavo/none.csv"));
    EXPECT_TRUE(out.ended);
    EXPECT_TRUE(out.lines.empty());
}

} // namespace csv_conformance_test
