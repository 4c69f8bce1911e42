// A streaming CSV reader: bytes come in pieces from a file (or memory), are
// decoded to UTF-8 as they come, and drive a small state machine that
// reports each line's start, its fields and its end to a delegate, on the
// calling thread. Nothing but the field being read is kept.
//
// Quoting follows RFC 4180: a field that starts with a quote runs to the
// quote that closes it, holding delimiters and line breaks, and a doubled
// quote inside stands for one. Text after a closing quote stays in the field
// (as Python's csv module reads it). Lines end at LF, CRLF or CR; empty lines
// carry no fields and are not reported. Without `sanitizesFields` a field
// comes exactly as written, quotes and escapes included.
//
// The encoding is the given one, or (0) read from a byte-order mark (UTF-8,
// UTF-16 and UTF-32 in either order), else UTF-8 when the first bytes are
// UTF-8, else Mac OS Roman. Bytes the encoding cannot decode, a quoted field
// left open at the end, a field or line past the limits fail the parse with
// an error of the "PAVOCSVParser" domain.
#pragma once

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class PAVOCSVParserDelegate {
  public:
    virtual ~PAVOCSVParserDelegate() = default;
    virtual void parserDidBeginLine(uint64_t line) = 0;
    // The field's UTF-8 text, valid for the length of the call.
    virtual void parserDidReadField(std::string_view field, uint64_t index) = 0;
    virtual void parserDidEndLine(uint64_t line) = 0;
    virtual void parserDidEndDocument() = 0;
    virtual void parserDidFail(NSError *error) = 0;
};

enum PAVOCSVParserError : NSInteger {
    PAVOCSVErrorUnreadable = 1,
    PAVOCSVErrorEncoding = 2,
    PAVOCSVErrorUnterminatedQuote = 3,
    PAVOCSVErrorTooLarge = 4,
    PAVOCSVErrorDelimiter = 5,
};

struct PAVOCSVOptions {
    std::string delimiter = ",";   // one character, as UTF-8
    NSStringEncoding encoding = 0; // 0: detect
    bool sanitizesFields = false;
    bool trimsWhitespace = false;
    bool recognizesBackslashesAsEscapes = false;
    bool recognizesComments = false;
    uint64_t maxFieldBytes = uint64_t(16) << 20;
    uint64_t maxFieldsPerLine = uint64_t(1) << 16;
};

class PAVOCSVParser {
  public:
    PAVOCSVParser(PAVOCSVParserDelegate &delegate, PAVOCSVOptions options);

    // Reads the file to its end (or the first failure). A file that does not
    // exist reads as empty. false when the parse failed.
    bool parseFile(const std::string &path);
    bool parseBytes(std::string_view bytes);
    // The encoding used (the detected one when none was given).
    NSStringEncoding encoding() const { return encoding_; }
    // Stops a parse under way at the next piece; nothing more is reported.
    void cancel() { cancelled_ = true; }

    static constexpr size_t kPieceBytes = size_t(1) << 20;

  private:
    using Source = std::function<long(char *, size_t)>; // bytes read, 0 at the end, -1 on error
    bool parse(const Source &source);
    bool fail(PAVOCSVParserError code, const std::string &message);
    bool decodePiece(std::string_view raw, bool last, std::string &out);
    bool feed(std::string_view text);
    bool finish();
    bool emitField();
    bool endLine();
    void beginLine();

    enum class State { LineStart, FieldStart, Unquoted, Quoted, QuoteSeen, Comment };

    PAVOCSVParserDelegate &delegate_;
    PAVOCSVOptions options_;
    NSStringEncoding encoding_ = 0;
    std::atomic<bool> cancelled_{false};
    bool failed_ = false;

    // Decoding.
    void *converter_ = nullptr; // ICU converter for encodings other than UTF-8
    std::string carry_;         // undecoded bytes held for the next piece

    // The state machine.
    State state_ = State::LineStart;
    bool escaping_ = false; // a backslash escape: the next character is literal
    bool skipLF_ = false;   // the line ended at CR; a following LF belongs to it
    std::string field_;
    uint64_t fieldIndex_ = 0;
    uint64_t line_ = 0;
};
