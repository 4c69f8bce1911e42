/*
 * Reads CSV text piece by piece and reports its lines and fields to a delegate. The parse loop
 * picks the encoding from the first piece, has decodePiece turn each piece into UTF-8, passes the
 * result to the state machine in feed, and calls finish after the last piece. What is unfinished
 * at the end of a piece stays in members such as carry_, field_, state_ and skipLF_, so a
 * character, quoted field or line break may be split between pieces. The parse does not reset
 * these members, so one parser serves one document.
 */
#include "data/PAVOCSVParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// UTF-16 and UTF-32 without a byte order are not listed, because parse settles on a definite order
// before it asks for a name. Null makes parse fail with an encoding error.
const char *icuName(NSStringEncoding e) {
    switch (e) {
    case NSASCIIStringEncoding: return "US-ASCII";
    case NSISOLatin1StringEncoding: return "ISO-8859-1";
    case NSWindowsCP1252StringEncoding: return "windows-1252";
    case NSMacOSRomanStringEncoding: return "macintosh";
    case NSUTF16BigEndianStringEncoding: return "UTF-16BE";
    case NSUTF16LittleEndianStringEncoding: return "UTF-16LE";
    case NSUTF32BigEndianStringEncoding: return "UTF-32BE";
    case NSUTF32LittleEndianStringEncoding: return "UTF-32LE";
    case 3: return "EUC-JP";
    case 8: return "Shift_JIS";
    case 9: return "ISO-8859-2";
    case 11: return "windows-1251";
    case 13: return "windows-1253";
    case 14: return "windows-1254";
    case 15: return "windows-1250";
    default: return nullptr;
    }
}

struct Mark {
    // The marks are built with explicit lengths because some contain zero bytes, at which a plain
    // C string would end.
    std::string_view bytes;
    NSStringEncoding encoding;
};
// UTF-32LE's mark begins with UTF-16LE's, so it is tried first.
constexpr Mark kMarks[] = {
    {{"\xEF\xBB\xBF", 3}, NSUTF8StringEncoding},
    {{"\xFF\xFE\x00\x00", 4}, NSUTF32LittleEndianStringEncoding},
    {{"\x00\x00\xFE\xFF", 4}, NSUTF32BigEndianStringEncoding},
    {{"\xFF\xFE", 2}, NSUTF16LittleEndianStringEncoding},
    {{"\xFE\xFF", 2}, NSUTF16BigEndianStringEncoding},
};

// The length of the longest prefix of whole, valid UTF-8 characters, and
// whether what follows is only an unfinished character.
size_t validUTF8Prefix(std::string_view s, bool &truncatedTail) {
    truncatedTail = false;
    int32_t i = 0, n = int32_t(s.size());
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    while (i < n) {
        // ASCII runs dominate; skip them eight bytes at a time.
        while (i + 8 <= n) {
            // The mask tests the top bit of eight bytes at once; a set bit means a byte outside
            // ASCII is among them. Copying into a word avoids an unaligned read.
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            // An unfinished sequence at the very end may complete in the next piece.
            int32_t need = U8_COUNT_TRAIL_BYTES(p[start]) + 1;
            // The bytes E2 82 at the end need a third byte, and 82 is a valid trail byte, so the
            // tail counts as unfinished. E2 41 at the end is also short, but 41 cannot follow E2,
            // so it is reported as invalid.
            if (need > 1 && start + need > n) {
                bool ok = true;
                for (int32_t k = start + 1; k < n; ++k)
                    ok = ok && U8_IS_TRAIL(p[k]);
                truncatedTail = ok;
            }
            return size_t(start);
        }
    }
    return size_t(n);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

PAVOCSVParser::PAVOCSVParser(PAVOCSVParserDelegate &delegate, PAVOCSVOptions options)
    : delegate_(delegate), options_(std::move(options)) {
    if (options_.delimiter.empty()) options_.delimiter = ",";
    // Only the first character counts.
    bool tail = false;
    // An ASCII delimiter keeps one byte, so "||" becomes "|". A lead byte such as E2 keeps up to
    // three.
    size_t first = 1;
    auto lead = static_cast<unsigned char>(options_.delimiter[0]);
    if (lead >= 0x80) first = std::min(options_.delimiter.size(), size_t(U8_COUNT_TRAIL_BYTES(lead)) + 1);
    options_.delimiter.resize(first);
    // A delimiter that is not a whole UTF-8 character is emptied here, which makes parse refuse it
    // later, when the delegate can be told.
    if (validUTF8Prefix(options_.delimiter, tail) != options_.delimiter.size()) options_.delimiter.clear();
}

bool PAVOCSVParser::fail(PAVOCSVParserError code, const std::string &message) {
    // Only the first failure reaches the delegate. The answer is always false, so callers can
    // return it directly.
    if (failed_) return false;
    failed_ = true;
    delegate_.parserDidFail(NSError::make("PAVOCSVParser"_ns.get(), code, message).get());
    return false;
}

bool PAVOCSVParser::parseFile(const std::string &path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait. The flag is taken off
    // again once the descriptor is known to be a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is read as an empty document, not as an error.
        if (errno == ENOENT) return parseBytes({});
        return fail(PAVOCSVErrorUnreadable,
                    "The file \"" + path + "\" cannot be read: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(PAVOCSVErrorUnreadable, "\"" + path + "\" is not a regular file.");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bool ok = parse([fd](char *buffer, size_t size) -> long {
        // A read interrupted by a signal is repeated. Other failures return a negative count, and
        // parse puts errno into its message.
        for (;;) {
            ssize_t n = ::read(fd, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return long(n);
        }
    });
    ::close(fd);
    return ok;
}

bool PAVOCSVParser::parseBytes(std::string_view bytes) {
    size_t at = 0;
    return parse([&](char *buffer, size_t size) -> long {
        // The position never passes the end, so the subtraction cannot wrap. When nothing is left
        // the count is 0, which parse takes as the end.
        size_t n = std::min(size, bytes.size() - at);
        if (n) std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return long(n);
    });
}

bool PAVOCSVParser::parse(const Source &source) {
    const std::string &d = options_.delimiter;
    // These delimiters would clash with characters that feed gives another meaning. "#" is refused
    // only while comments are recognised.
    if (d.empty() || d == "\"" || d == "\r" || d == "\n" ||
        (d == "\\" && options_.recognizesBackslashesAsEscapes) || (d == "#" && options_.recognizesComments))
        return fail(PAVOCSVErrorDelimiter, "The delimiter \"" + d + "\" cannot be used with these options.");
    std::vector<char> raw(kPieceBytes);
    std::string text;
    bool first = true;
    for (;;) {
        // Cancelling takes effect between pieces and reports no error to the delegate.
        if (cancelled_) return false;
        long n = source(raw.data(), raw.size());
        if (n < 0)
            return fail(PAVOCSVErrorUnreadable, std::string("Reading failed: ") + std::strerror(errno));
        std::string_view piece(raw.data(), size_t(n));
        if (first) {
            first = false;
            // A mark decides the encoding, and is dropped when it matches a given one.
            for (const Mark &m : kMarks) {
                if (!piece.starts_with(m.bytes)) continue;
                // A mark that contradicts the given encoding is left in the text: a UTF-8 mark
                // under ISO Latin 1 is decoded as ordinary characters.
                if (options_.encoding == 0 || options_.encoding == m.encoding ||
                    (options_.encoding == NSUnicodeStringEncoding &&
                     (m.encoding == NSUTF16BigEndianStringEncoding ||
                      m.encoding == NSUTF16LittleEndianStringEncoding)) ||
                    (options_.encoding == NSUTF32StringEncoding &&
                     (m.encoding == NSUTF32BigEndianStringEncoding ||
                      m.encoding == NSUTF32LittleEndianStringEncoding))) {
                    encoding_ = m.encoding;
                    piece.remove_prefix(m.bytes.size());
                }
                break;
            }
            if (encoding_ == 0) {
                if (options_.encoding == NSUnicodeStringEncoding)
                    encoding_ = NSUTF16BigEndianStringEncoding;
                else if (options_.encoding == NSUTF32StringEncoding)
                    encoding_ = NSUTF32BigEndianStringEncoding;
                else if (options_.encoding != 0)
                    encoding_ = options_.encoding;
                else {
                    // With no mark and no given encoding, the first piece decides. An unfinished
                    // last character still counts as UTF-8, since the piece may have cut it. A bad
                    // byte in a later piece is an error and does not switch the encoding.
                    bool tail = false;
                    size_t ok = validUTF8Prefix(piece, tail);
                    encoding_ =
                        (ok == piece.size() || tail) ? NSUTF8StringEncoding : NSMacOSRomanStringEncoding;
                }
            }
            if (encoding_ != NSUTF8StringEncoding) {
                const char *name = icuName(encoding_);
                if (!name)
                    return fail(PAVOCSVErrorEncoding,
                                "The encoding " + std::to_string(encoding_) + " cannot be read.");
                UErrorCode status = U_ZERO_ERROR;
                UConverter *c = ucnv_open(name, &status);
                if (U_FAILURE(status))
                    return fail(PAVOCSVErrorEncoding, std::string("No converter for ") + name);
                // The converter's default is to replace invalid input with a substitute character;
                // stopping lets decodePiece report it.
                ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
                converter_ = c;
            }
        }
        text.clear();
        // The empty piece at the end is still decoded, so that a character left unfinished is
        // noticed.
        bool last = n == 0;
        bool ok = decodePiece(piece, last, text) && feed(text);
        if (!ok) {
            if (converter_) ucnv_close(static_cast<UConverter *>(converter_));
            converter_ = nullptr;
            return false;
        }
        if (last) break;
    }
    if (converter_) ucnv_close(static_cast<UConverter *>(converter_));
    converter_ = nullptr;
    return finish();
}

bool PAVOCSVParser::decodePiece(std::string_view raw, bool last, std::string &out) {
    if (!converter_) {
        std::string joined;
        std::string_view bytes = raw;
        if (!carry_.empty()) {
            joined = carry_ + std::string(raw);
            bytes = joined;
            carry_.clear();
        }
        bool tail = false;
        size_t ok = validUTF8Prefix(bytes, tail);
        // An unfinished character is accepted only while more input may come. If a piece ends in
        // E2 82, those two bytes wait in carry_, and AC at the start of the next piece completes
        // the character.
        if (ok < bytes.size() && (!tail || last))
            return fail(PAVOCSVErrorEncoding,
                        "The text is not valid UTF-8 (line " + std::to_string(line_ + 1) + ").");
        out.append(bytes.substr(0, ok));
        carry_.assign(bytes.substr(ok));
        return true;
    }
    auto *c = static_cast<UConverter *>(converter_);
    std::vector<UChar> units(raw.size() + 16);
    const char *src = raw.data(), *srcEnd = raw.data() + raw.size();
    for (;;) {
        UChar *dst = units.data(), *dstEnd = units.data() + units.size();
        UErrorCode status = U_ZERO_ERROR;
        // The converter itself keeps an incomplete sequence between pieces; with last set, it
        // reports one as an error instead.
        ucnv_toUnicode(c, &dst, dstEnd, &src, srcEnd, nullptr, last, &status);
        // Surrogate pairs may straddle two rounds; an unpaired one is an encoding fault.
        size_t count = size_t(dst - units.data());
        for (size_t i = 0; i < count;) {
            UChar32 cp;
            U16_NEXT(units.data(), i, count, cp);
            if (U_IS_SURROGATE(cp))
                return fail(PAVOCSVErrorEncoding, "The text is not valid in its encoding.");
            char buffer[4];
            int32_t k = 0;
            UBool error = false;
            U8_APPEND(reinterpret_cast<uint8_t *>(buffer), k, 4, cp, error);
            out.append(buffer, size_t(k));
        }
        if (status == U_BUFFER_OVERFLOW_ERROR) continue;
        if (U_FAILURE(status))
            return fail(PAVOCSVErrorEncoding,
                        "The text is not valid in its encoding (line " + std::to_string(line_ + 1) + ").");
        return true;
    }
}

void PAVOCSVParser::beginLine() {
    fieldIndex_ = 0;
    field_.clear();
    delegate_.parserDidBeginLine(line_);
}

bool PAVOCSVParser::emitField() {
    // Trailing blanks can only be removed here, because while a field is being read any blank may
    // still be followed by text.
    if (options_.trimsWhitespace)
        while (!field_.empty() && isBlank(field_.back()))
            field_.pop_back();
    if (field_.size() > options_.maxFieldBytes)
        return fail(PAVOCSVErrorTooLarge, "A field of line " + std::to_string(line_ + 1) + " is too long.");
    // Indexes start at 0, so a limit of 3 lets through 0, 1 and 2 and refuses the fourth field.
    if (fieldIndex_ >= options_.maxFieldsPerLine)
        return fail(PAVOCSVErrorTooLarge, "Line " + std::to_string(line_ + 1) + " has too many fields.");
    delegate_.parserDidReadField(field_, fieldIndex_++);
    field_.clear();
    return true;
}

bool PAVOCSVParser::endLine() {
    if (!emitField()) return false;
    // The number advances only here, so blank lines, comment lines and line breaks inside quotes
    // are not counted, either for the delegate or in error messages.
    delegate_.parserDidEndLine(line_++);
    state_ = State::LineStart;
    return true;
}

bool PAVOCSVParser::feed(std::string_view text) {
    const std::string &delim = options_.delimiter;
    const char d0 = delim[0];
    // In raw mode the quotes and backslashes stay in the field as written; otherwise they are
    // removed.
    const bool raw = !options_.sanitizesFields;
    const bool escapes = options_.recognizesBackslashesAsEscapes;
    const size_t n = text.size();
    // Decoded pieces hold whole characters, so a delimiter of several bytes is never split between
    // two calls.
    auto isDelimiter = [&](size_t i) {
        return text[i] == d0 && (delim.size() == 1 || text.compare(i, delim.size(), delim) == 0);
    };
    // Some branches change the state without advancing, so that the new state handles the same
    // character. The next state in the chain must then consume it, or the loop would not end.
    for (size_t i = 0; i < n;) {
        // Checking here as well as in emitField stops a field that never ends, such as one with an
        // unclosed quote, before it fills memory.
        if (field_.size() > options_.maxFieldBytes)
            return fail(PAVOCSVErrorTooLarge,
                        "A field of line " + std::to_string(line_ + 1) + " is too long.");
        char c = text[i];
        // A carriage return already ended the line, so a line feed right after it is dropped, even
        // when it opens the next piece.
        if (skipLF_) {
            skipLF_ = false;
            if (c == '\n') {
                ++i;
                continue;
            }
        }
        // The byte after a backslash is taken as text whatever it is, inside or outside quotes.
        // With a comma as delimiter, "\," gives a comma, or both characters in raw mode.
        if (escaping_) {
            escaping_ = false;
            if (raw) field_.push_back('\\');
            field_.push_back(c);
            ++i;
            continue;
        }
        switch (state_) {
        case State::LineStart:
            // Blank lines are skipped without a call to the delegate.
            if (c == '\r' || c == '\n') {
                skipLF_ = c == '\r';
                ++i;
                break;
            }
            if (options_.recognizesComments && c == '#') {
                state_ = State::Comment;
                ++i;
                break;
            }
            beginLine();
            state_ = State::FieldStart;
            break;
        case State::Comment:
            if (c == '\r' || c == '\n') {
                skipLF_ = c == '\r';
                state_ = State::LineStart;
            }
            ++i;
            break;
        case State::FieldStart:
            // A tab or space that is itself the delimiter must not be trimmed, or empty fields
            // would vanish. A quote after leading blanks still opens a quoted field.
            if (options_.trimsWhitespace && isBlank(c) && !isDelimiter(i)) {
                ++i;
                break;
            }
            // A quote has this meaning only at the start of a field; in a"b it is plain text.
            if (c == '"') {
                if (raw) field_.push_back('"');
                state_ = State::Quoted;
                ++i;
                break;
            }
            state_ = State::Unquoted;
            break;
        case State::Unquoted: {
            // The run up to the next character that means something.
            size_t j = i;
            while (j < n && text[j] != d0 && text[j] != '\r' && text[j] != '\n' &&
                   !(escapes && text[j] == '\\'))
                ++j;
            field_.append(text.substr(i, j - i));
            i = j;
            if (i == n) break;
            c = text[i];
            if (c == '\\') {
                escaping_ = true;
                ++i;
            } else if (c == '\r' || c == '\n') {
                skipLF_ = c == '\r';
                ++i;
                if (!endLine()) return false;
            } else if (isDelimiter(i)) {
                i += delim.size();
                if (!emitField()) return false;
                state_ = State::FieldStart;
            } else {
                // The byte matches only the start of the delimiter. If that is C2 A7 and the text
                // has C2 A9, the run stops at C2, which is added here, and A9 follows with the
                // next run.
                field_.push_back(c);
                ++i;
            }
            break;
        }
        // Delimiters and line breaks are ordinary text in here.
        case State::Quoted: {
            size_t j = i;
            while (j < n && text[j] != '"' && !(escapes && text[j] == '\\'))
                ++j;
            field_.append(text.substr(i, j - i));
            i = j;
            if (i == n) break;
            if (text[i] == '\\') {
                escaping_ = true;
            } else {
                state_ = State::QuoteSeen;
            }
            ++i;
            break;
        }
        // A second quote stands for one literal quote, and anything else means that the first one
        // closed the quoted part. So "a""b" gives a"b, and "a"x gives ax. Keeping this as a state
        // lets the two quotes fall into different pieces.
        case State::QuoteSeen:
            if (c == '"') {
                field_.append(raw ? "\"\"" : "\"");
                state_ = State::Quoted;
                ++i;
            } else {
                if (raw) field_.push_back('"');
                state_ = State::Unquoted;
            }
            break;
        }
    }
    return true;
}

bool PAVOCSVParser::finish() {
    // A backslash that ends the file escapes nothing and stays.
    if (escaping_) {
        escaping_ = false;
        field_.push_back('\\');
    }
    switch (state_) {
    case State::Quoted:
        return fail(PAVOCSVErrorUnterminatedQuote, "The quoted field of line " + std::to_string(line_ + 1) +
                                                       " is not closed; the file ends inside it.");
    case State::QuoteSeen:
        if (!options_.sanitizesFields) field_.push_back('"');
        [[fallthrough]];
    // A last line without a line break is completed here. Text ending in "a," stops in FieldStart
    // and so gets a second, empty field, while text ending in a line break is in LineStart and
    // adds no line.
    case State::FieldStart:
    case State::Unquoted:
        if (!endLine()) return false;
        break;
    case State::LineStart:
    case State::Comment: break;
    }
    delegate_.parserDidEndDocument();
    return true;
}
